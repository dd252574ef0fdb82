// The kernel's wake-up for requests. Every request written to QOUT sets the
// request type's event (T_QueWrite); the kernel watches that event with a
// descriptor in the poll set of its loop, so a request is taken at once and
// a kernel without work sleeps. A set finds nobody asleep while the kernel
// works and then costs no system call.
#pragma once

#include <chrono>

#include "platform/named_event.h"

class RequestWakeup {
public:
    RequestWakeup() = default;
    // The watch points at the event held here: neither may move.
    RequestWakeup(const RequestWakeup&) = delete;
    RequestWakeup& operator=(const RequestWakeup&) = delete;

    // Watches the request event of the queue system that the open handle
    // belongs to. 0, or -1 when the event cannot be opened or another
    // process watches it already.
    int Open(int handle);
    bool ready() const { return watch_.valid(); }
    int fd() const { return watch_.fd(); }
    // See platform::EventWatch: sleep only when BeginSleep says so, and end
    // every sleep begun.
    bool Spin() { return watch_.Spin(); }
    bool BeginSleep() { return watch_.BeginSleep(); }
    bool EndSleep(bool rung) { return watch_.EndSleep(rung); }
    bool SleepFor(std::chrono::milliseconds limit) { return watch_.SleepFor(limit); }
    // Sets the event as a writer does, from any thread: ends the sleep.
    void Ring() { event_.Set(); }

private:
    platform::NamedEvent event_;
    platform::EventWatch watch_;
};
