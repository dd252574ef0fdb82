// Named mutexes: cross-process locks owned by a thread.
//
// The mutex is process-shared, robust and recursive: the holding thread may
// take it again (each take matched by one release), a mutex whose owner died
// holding it passes to the next taker, and only the holder can release it.
// Do not close a mutex the calling process still holds: the robust-list
// entry would point into the unmapped page.
#pragma once

#include <string_view>

#include "platform/ipc_status.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace platform {

class NamedMutex {
public:
    // Creates an unowned mutex. kExists when a live mutex of that name
    // exists; kBadArgument, kMapFailed, kFailed.
    static IpcStatus Create(std::string_view name, NamedMutex* out);

    // Opens a live mutex. kNotFound when absent; kFailed also when the object
    // is not a mutex of this layer; kBadArgument, kMapFailed.
    static IpcStatus Open(std::string_view name, NamedMutex* out);

    // Waits without limit. kOk when held, also when the previous owner died
    // holding it (the mutex is then marked consistent again); kFailed when
    // the wait fails.
    IpcStatus Lock();

    // kOk when released; kFailed when the calling thread does not hold it.
    IpcStatus Unlock();

    void Close() { object_.Close(); }
    bool valid() const { return object_.valid(); }

private:
    MutexRecord* record() const { return reinterpret_cast<MutexRecord*>(object_.data()); }

    ObjectHandle object_;
};

}  // namespace platform
