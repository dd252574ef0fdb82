// Named counting semaphores: a count that any process holding the object may
// take (wait) or give back (release), so a release in one process can free a
// waiter in another.
//
// The count is one futex word in the shared object: no lock is held that a
// killed process could leave behind. A unit taken by a process that is then
// killed stays taken, as with the system semaphores this stands for.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ipc_status.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace platform {

class NamedSemaphore {
public:
    // Creates a semaphore holding initial units, never more than maximum.
    // kExists when a live semaphore of that name exists; kBadArgument for a
    // name that does not map or initial outside 0..maximum; kMapFailed,
    // kBusy, kFailed.
    static IpcStatus Create(std::string_view name, uint32_t initial, uint32_t maximum,
                            NamedSemaphore* out);

    // Opens a live semaphore. kNotFound when absent; kFailed also when the
    // object is not a semaphore of this layer; kBadArgument, kMapFailed.
    static IpcStatus Open(std::string_view name, NamedSemaphore* out);

    // Takes a unit, waiting without limit. kSignalled, or kFailed on a
    // closed handle or a failed wait.
    WaitResult Wait();
    // Takes a unit when one is there, without waiting: kSignalled or
    // kTimedOut (kFailed on a closed handle).
    WaitResult TryWait();

    // Gives a unit back and wakes one waiter. kFailed on a closed handle,
    // when the count is at its maximum, or when the wake-up fails.
    IpcStatus Release();

    void Close() { object_.Close(); }
    bool valid() const { return object_.valid(); }

private:
    SemaphoreRecord* record() const { return reinterpret_cast<SemaphoreRecord*>(object_.data()); }

    ObjectHandle object_;
};

}  // namespace platform
