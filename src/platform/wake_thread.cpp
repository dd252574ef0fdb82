/*
 * Moves batches of wake-ups from the threads that call Hand to one worker running Run. Hand
 * appends to queued_ and raises handed_; Run takes the whole queue, makes the wake-ups unlocked
 * and raises made_. Drain waits until the two counts meet.
 */
#include "platform/wake_thread.h"

#include <utility>

#include "platform/adaptive_spin.h"

namespace platform {

WakeThread::WakeThread() : thread_([this] { Run(); }) {}

WakeThread::~WakeThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the worker cannot miss it between testing its condition and
        // falling asleep. Run returns only once the queue is empty.
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void WakeThread::Hand(std::span<const PendingWake> wakes) {
    if (wakes.empty()) return;
    bool asleep = false;
    {
        std::lock_guard lock(mutex_);
        queued_.insert(queued_.end(), wakes.begin(), wakes.end());
        handed_ += wakes.size();
        handedSeen_.store(handed_, std::memory_order_release);
        // sleeping_ changes only under mutex_, so a worker seen awake here will still find the new
        // entries before it sleeps.
        asleep = sleeping_.load(std::memory_order_relaxed);
    }
    if (asleep) work_.notify_one();
}

void WakeThread::Drain() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return made_ == handed_; });
}

void WakeThread::Run() {
    std::vector<PendingWake> making;
    std::uint64_t taken = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queued_.empty()) {
            if (stop_) return;
            // More usually follows soon while answers are busy: look for it
            // a while before sleeping, as a waiter on an event does.
            lock.unlock();
            const bool came = AdaptiveSpin::OfThread().Spin(
                [&] { return handedSeen_.load(std::memory_order_acquire) != taken; });
            lock.lock();
            if (!came) {
                sleeping_.store(true, std::memory_order_relaxed);
                work_.wait(lock, [this] { return stop_ || !queued_.empty(); });
                sleeping_.store(false, std::memory_order_relaxed);
            }
            continue;
        }
        making.swap(queued_);
        // Read under the same lock as the swap, so the spin reacts only to later hand-overs.
        taken = handed_;
        lock.unlock();
        for (const PendingWake& wake : making)
            if (!wake.Make()) failures_.fetch_add(1, std::memory_order_relaxed);
        const auto count = making.size();
        making.clear();
        lock.lock();
        // Counted after the calls: with 5 handed and a batch of 3 made, Drain goes on waiting.
        made_ += count;
        if (made_ == handed_) done_.notify_all();
    }
}

}  // namespace platform
