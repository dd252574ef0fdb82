// Named events: auto-reset or manual-reset, waited on across processes.
//
// The state is one futex word in the shared object, so no lock is ever held
// that a killed process could leave behind. Setting a manual-reset event
// releases every waiter and it stays set until reset; setting an auto-reset
// event releases at most one waiter, and the released wait resets it.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/ipc_status.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace platform {

enum class EventReset { kAuto, kManual };

class NamedEvent {
public:
    // Creates an unsignalled event, or, when a live event of that name
    // exists, opens it and initialises it again (unsignalled, with this reset
    // kind). kBadArgument, kMapFailed; kFailed also when the live object is
    // not an event of this layer.
    static IpcStatus Create(std::string_view name, EventReset reset, NamedEvent* out);

    // Opens a live event. kNotFound when absent; kFailed also when the object
    // is not an event of this layer; kBadArgument, kMapFailed.
    static IpcStatus Open(std::string_view name, NamedEvent* out);

    // kOk, or kFailed on a closed handle or a failed wake-up.
    IpcStatus Set();
    IpcStatus Reset();

    // Waits without limit until the event is set.
    WaitResult Wait();
    // Waits at most timeout; a timeout of 0 only looks (a poll).
    WaitResult WaitFor(std::chrono::milliseconds timeout);

    void Close() { object_.Close(); }
    bool valid() const { return object_.valid(); }

private:
    EventRecord* record() const { return reinterpret_cast<EventRecord*>(object_.data()); }
    WaitResult WaitUntil(const struct timespec* deadline);

    ObjectHandle object_;
};

}  // namespace platform
