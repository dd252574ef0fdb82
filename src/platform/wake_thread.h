// Makes wake-ups on a thread of the process's own. A thread that answers
// many sleepers at once would otherwise spend its time in their wake-ups:
// each is a system call and, on a virtual machine, an interrupt sent to
// another CPU, dearer than the answer itself. Handed over, they cost the
// handing thread at most one wake-up (of this thread, when it sleeps).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/named_event.h"

namespace platform {

class WakeThread {
public:
    WakeThread();
    ~WakeThread();  // makes what is handed, then ends the thread
    WakeThread(const WakeThread&) = delete;
    WakeThread& operator=(const WakeThread&) = delete;

    // Queues the wake-ups; returns at once. The events must stay open until
    // Drain returns.
    void Hand(std::span<const PendingWake> wakes);
    // Whether the thread is awake now, so that a hand-over wakes nobody.
    bool Awake() const { return !sleeping_.load(std::memory_order_relaxed); }
    // Returns once every wake-up handed so far is made.
    void Drain();
    // Wake-ups that failed since the last call.
    int TakeFailures() { return failures_.exchange(0, std::memory_order_relaxed); }

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<PendingWake> queued_;
    std::uint64_t handed_ = 0;  // under mutex_
    std::uint64_t made_ = 0;    // under mutex_
    std::atomic<std::uint64_t> handedSeen_{0};  // handed_, for the spin
    std::atomic<bool> sleeping_{true};
    std::atomic<int> failures_{0};
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

}  // namespace platform
