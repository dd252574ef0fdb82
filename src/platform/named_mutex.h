// Named mutexes: cross-process locks owned by a thread.
//
// The mutex is process-shared, robust and recursive: the holding thread may
// take it again (each take matched by one release), a mutex whose owner died
// holding it passes to the next taker as abandoned, and only the holder can
// release it. Closing a mutex that the calling thread holds releases it as
// abandoned, as if the holder had ended.
//
// A mutex set keeps its members in one object named after the set, one
// record each in member order: the set lives, and vanishes, as one object,
// and costs a process one descriptor and one mapping whatever its size.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "platform/ipc_status.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    NamedMutex(NamedMutex&& other) noexcept = default;
    NamedMutex& operator=(NamedMutex&& other) noexcept {
        if (this != &other) {
            Close();
            object_ = std::move(other.object_);
            offset_ = other.offset_;
        }
        return *this;
    }
    ~NamedMutex() { Close(); }

    // Creates an unowned mutex. kExists when a live mutex of that name
    // exists; kBadArgument, kMapFailed, kBusy, kFailed.
    static IpcStatus Create(std::string_view name, NamedMutex* out);

    // Opens a live mutex. kNotFound when absent; kFailed also when the object
    // is not a mutex of this layer; kBadArgument, kMapFailed, kBusy.
    static IpcStatus Open(std::string_view name, NamedMutex* out);

    // A set of members.size() unowned mutexes under one name; the members
    // are filled in. kExists when a live set of that name exists;
    // kBadArgument for no member; kMapFailed, kBusy, kFailed.
    static IpcStatus CreateSet(std::string_view setName, std::span<NamedMutex> members);
    // Opens the first members.size() members of a live set. kNotFound when
    // absent; kFailed when the object is no mutex set of that many members.
    static IpcStatus OpenSet(std::string_view setName, std::span<NamedMutex> members);

    // Waits without limit. kOk when held, also when the previous owner died
    // holding it or closed it while holding it; then *abandoned (when given)
    // is set true and the mutex is consistent again. kFailed when the wait
    // fails. The wait is made of short bounded waits, so a wake-up lost with
    // a waiter killed after it was woken costs one period, never a hang.
    IpcStatus Lock(bool* abandoned = nullptr);

    // kOk when released; kFailed when the calling thread does not hold it.
    IpcStatus Unlock();

    // Lets go of the mutex. Held by the calling thread, it is first released
    // as abandoned; held by another thread of this process, its memory stays
    // mapped so that the system can still hand it on when that thread ends.
    void Close();
    bool valid() const { return object_.valid(); }

private:
    MutexRecord* record() const { return reinterpret_cast<MutexRecord*>(object_.data() + offset_); }
    // Hands one handle of a set's object to every member view.
    static void ViewMembers(ObjectHandle set, std::span<NamedMutex> members);

    ObjectHandle object_;
    std::size_t offset_ = 0;  // of this mutex's record in the object
};

}  // namespace platform
