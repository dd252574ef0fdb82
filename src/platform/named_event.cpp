#include "platform/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

using Word = std::atomic_ref<uint32_t>;
static_assert(Word::is_always_lock_free);

constexpr uint32_t kSet = 1;
constexpr uint32_t kUnset = 0;

// The word lives in a shared mapping, so the futex calls are not private:
// the kernel keys them by file and offset, whatever address each process
// mapped the event at.
long FutexWaitUntil(uint32_t* word, uint32_t expected, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so
    // spurious wake-ups do not stretch the wait.
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

long FutexWake(uint32_t* word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// An auto-reset wait takes the event by turning the word from set to unset;
// of several waiters woken or arriving at once only one can do that.
bool Take(EventRecord* record) {
    if (Word(record->manualReset).load(std::memory_order_relaxed) != 0) {
        return Word(record->state).load(std::memory_order_acquire) == kSet;
    }
    uint32_t expected = kSet;
    return Word(record->state).compare_exchange_strong(expected, kUnset, std::memory_order_acq_rel);
}

timespec DeadlineAfter(std::chrono::milliseconds timeout) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = timeout.count();
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void Initialise(EventRecord* record, EventReset reset) {
    Word(record->manualReset).store(reset == EventReset::kManual ? 1 : 0, std::memory_order_relaxed);
    Word(record->state).store(kUnset, std::memory_order_release);
    Word(record->magic).store(kEventMagic, std::memory_order_release);
}

}  // namespace

IpcStatus NamedEvent::Create(std::string_view name, EventReset reset, NamedEvent* out) {
    return ObjectHandle::Create(
        name, sizeof(EventRecord), IfLive::kReuse,
        [reset](std::span<std::byte> memory, bool fresh) {
            auto* record = reinterpret_cast<EventRecord*>(memory.data());
            if (!fresh && Word(record->magic).load(std::memory_order_acquire) != kEventMagic) {
                return false;
            }
            Initialise(record, reset);
            return true;
        },
        &out->object_);
}

IpcStatus NamedEvent::Open(std::string_view name, NamedEvent* out) {
    NamedEvent opened;
    IpcStatus status = ObjectHandle::Open(name, true, &opened.object_);
    if (status != IpcStatus::kOk) return status;
    if (opened.object_.size() != sizeof(EventRecord) ||
        Word(opened.record()->magic).load(std::memory_order_acquire) != kEventMagic) {
        return IpcStatus::kFailed;
    }
    *out = std::move(opened);
    return IpcStatus::kOk;
}

IpcStatus NamedEvent::Set() {
    if (!valid()) return IpcStatus::kFailed;
    EventRecord* event = record();
    Word(event->state).store(kSet, std::memory_order_release);
    const bool manual = Word(event->manualReset).load(std::memory_order_relaxed) != 0;
    return FutexWake(&event->state, manual ? INT_MAX : 1) < 0 ? IpcStatus::kFailed : IpcStatus::kOk;
}

IpcStatus NamedEvent::Reset() {
    if (!valid()) return IpcStatus::kFailed;
    Word(record()->state).store(kUnset, std::memory_order_release);
    return IpcStatus::kOk;
}

WaitResult NamedEvent::Wait() { return WaitUntil(nullptr); }

WaitResult NamedEvent::WaitFor(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    const timespec deadline = DeadlineAfter(timeout);
    return WaitUntil(&deadline);
}

WaitResult NamedEvent::WaitUntil(const timespec* deadline) {
    if (!valid()) return WaitResult::kFailed;
    EventRecord* event = record();
    for (;;) {
        if (Take(event)) return WaitResult::kSignalled;
        if (FutexWaitUntil(&event->state, kUnset, deadline) == 0) continue;
        switch (errno) {
            case EAGAIN:  // the word changed before we slept
            case EINTR:
                continue;
            case ETIMEDOUT:
                // A set that raced the deadline still counts.
                return Take(event) ? WaitResult::kSignalled : WaitResult::kTimedOut;
            default:
                return WaitResult::kFailed;
        }
    }
}

}  // namespace platform
