// The process's event set: one auto-reset event per buffer-queue record type,
// on which readers sleep and writers wake them. The set is one object
// holding every member.
#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/named_event.h"
#include "platform/object_names.h"
#include "platform/wake_thread.h"
#include "public/ipc.h"

namespace {

struct EventSet {
    int count = kDefaultEventCount;
    std::vector<platform::NamedEvent> events;
    // How the held events were obtained. Both drop with the handles, so a
    // set closed or deleted can be made again.
    bool created = false;
    bool opened = false;
    // Makes the wake-ups of batched sets; started by the first batch that
    // needs it. Declared after the events, so it is done with them before
    // they go at the process's end.
    std::unique_ptr<platform::WakeThread> waker;
};

EventSet g_set;

enum class Mode { kCreate, kOpen };

// Builds every member before replacing what is held, so a failure leaves the
// set as it was and a success never lets a live member vanish in between.
int Attach(const char* baseName, Mode mode) {
    if (baseName == nullptr) return kIpcEventOpen;
    std::vector<platform::NamedEvent> events(static_cast<size_t>(g_set.count));
    const platform::IpcStatus status = mode == Mode::kCreate ? platform::NamedEvent::CreateSet(baseName, events)
                                                             : platform::NamedEvent::OpenSet(baseName, events);
    if (status != platform::IpcStatus::kOk) return kIpcEventOpen;
    g_set.events = std::move(events);
    return 0;
}

void Drop() {
    if (g_set.waker) g_set.waker->Drain();
    g_set.events.clear();
    g_set.created = false;
    g_set.opened = false;
}

platform::NamedEvent* Member(int member) {
    if (member < 0 || static_cast<size_t>(member) >= g_set.events.size()) return nullptr;
    return &g_set.events[static_cast<size_t>(member)];
}

}  // namespace

extern "C" {

int T_Mutex_SetCount_6(int n) {
    if (n < 0) return kIpcBadArg;
    if (n > kMaxEvents - kDefaultEventCount) return kIpcEventCount;
    g_set.count = n + kDefaultEventCount;
    return 0;
}

int T_Mutex_Create_6(const char* baseName) {
    if (g_set.created) return 0;
    int result = Attach(baseName, Mode::kCreate);
    if (result == 0) g_set.created = true;
    return result;
}

int T_Mutex_Open_6(const char* baseName) {
    if (g_set.opened) return 0;
    int result = Attach(baseName, Mode::kOpen);
    if (result == 0) g_set.opened = true;
    return result;
}

// Closing and deleting both let go of the events; they vanish with the last
// holder.
int T_Mutex_Close_6(void) {
    Drop();
    return 0;
}

int T_Mutex_Delete_6(void) __attribute__((alias("T_Mutex_Close_6")));

int T_Mutex_SemP_6(int member, int waitFlag) {
    platform::NamedEvent* event = Member(member);
    if (event == nullptr) return kIpcEventWait;
    platform::WaitResult result;
    if (waitFlag == kEventWaitForever) {
        result = event->Wait();
    } else if (waitFlag > kEventWaitForever) {
        result = event->WaitFor(std::chrono::milliseconds(waitFlag));
    } else {
        result = event->WaitFor(std::chrono::milliseconds(0));
    }
    return result == platform::WaitResult::kFailed ? kIpcEventWait : 0;
}

int T_Mutex_SemV_6(int member) {
    platform::NamedEvent* event = Member(member);
    if (event == nullptr) return kIpcEventWait;
    return event->Set() == platform::IpcStatus::kOk ? 0 : kIpcEventWait;
}

int T_Mutex_SemVMany_6(const int32_t* members, int count) {
    thread_local std::vector<platform::PendingWake> wakes;
    wakes.clear();
    bool failed = members == nullptr && count > 0;
    for (int k = 0; k < count && members != nullptr; ++k) {
        platform::NamedEvent* event = Member(members[k]);
        if (event == nullptr) {
            failed = true;
            continue;
        }
        platform::IpcStatus status = platform::IpcStatus::kOk;
        platform::PendingWake wake;
        if (event->Set(&status, &wake)) wakes.push_back(wake);
        failed = failed || status != platform::IpcStatus::kOk;
    }
    // One wake-up costs the caller no more than waking the thread would.
    const bool handOver = wakes.size() > 1 || (wakes.size() == 1 && g_set.waker && g_set.waker->Awake());
    if (handOver && !g_set.waker) {
        // A forked child has no wake thread (only the thread that forked goes
        // on there, and the thread's lock may have been held): it forgets the
        // parent's, unjoined and unfreed, and starts its own when it needs one.
        static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { (void)g_set.waker.release(); });
        (void)forgetInChild;
        // A process out of threads makes its wake-ups itself.
        try {
            g_set.waker = std::make_unique<platform::WakeThread>();
        } catch (const std::system_error&) {
        }
    }
    if (handOver && g_set.waker) {
        g_set.waker->Hand(wakes);
    } else {
        for (const platform::PendingWake& wake : wakes) failed = !wake.Make() || failed;
    }
    if (g_set.waker && g_set.waker->TakeFailures() > 0) failed = true;
    return failed ? kIpcEventWait : 0;
}

}  // extern "C"
