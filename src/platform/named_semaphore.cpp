/*
 * A counting semaphore shared between processes, whose count lives in a named object's mapped
 * memory. Taking and giving back a unit are compare-exchange loops on that count, so the kernel is
 * entered only to sleep at 0 or to wake a sleeper. Waiters count themselves in the same record,
 * which lets a release skip the wake call when nobody sleeps. Opening checks the object's size and
 * magic before the record is used.
 */
#include "platform/named_semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

namespace platform {
namespace {

using Word = std::atomic_ref<uint32_t>;
static_assert(Word::is_always_lock_free);

// The word lives in a shared mapping: the futex calls are keyed by file and
// offset, not by this process's address.
// Sleeps are bounded: a waiter woken by a release and killed before it took
// the unit must not leave the others asleep beside a count above 0.
long FutexWait(uint32_t* word, uint32_t expected) {
    const timespec period{1, 0};
    // The kernel compares the word with expected before sleeping, so a release that lands just
    // before the call gives EAGAIN instead of a missed wake-up.
    return syscall(SYS_futex, word, FUTEX_WAIT, expected, &period, nullptr, 0);
}

long FutexWake(uint32_t* word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

bool TakeUnit(SemaphoreRecord* record) {
    uint32_t count = Word(record->count).load(std::memory_order_relaxed);
    while (count > 0) {
        // A failed exchange reloads count. With one unit and two takers, one stores 0; the other
        // fails, reads 0 and leaves the loop without a unit.
        if (Word(record->count).compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

}  // namespace

IpcStatus NamedSemaphore::Create(std::string_view name, uint32_t initial, uint32_t maximum,
                                 NamedSemaphore* out) {
    if (maximum == 0 || initial > maximum) return IpcStatus::kBadArgument;
    return ObjectHandle::Create(
        name, sizeof(SemaphoreRecord), IfLive::kRefuse,
        [initial, maximum](std::span<std::byte> memory, bool) {
            auto* record = reinterpret_cast<SemaphoreRecord*>(memory.data());
            Word(record->maximum).store(maximum, std::memory_order_relaxed);
            Word(record->count).store(initial, std::memory_order_relaxed);
            // Stored last with release order, so an opener that reads the magic with acquire also
            // sees count and maximum.
            Word(record->magic).store(kSemaphoreMagic, std::memory_order_release);
            return true;
        },
        &out->object_);
}

IpcStatus NamedSemaphore::Open(std::string_view name, NamedSemaphore* out) {
    NamedSemaphore opened;
    const IpcStatus status = ObjectHandle::Open(name, true, &opened.object_);
    if (status != IpcStatus::kOk) return status;
    // The size comes first: a smaller object must not be read as a record.
    if (opened.object_.size() != sizeof(SemaphoreRecord) ||
        Word(opened.record()->magic).load(std::memory_order_acquire) != kSemaphoreMagic) {
        return IpcStatus::kFailed;
    }
    *out = std::move(opened);
    return IpcStatus::kOk;
}

WaitResult NamedSemaphore::Wait() {
    if (!valid()) return WaitResult::kFailed;
    SemaphoreRecord* semaphore = record();
    for (;;) {
        if (TakeUnit(semaphore)) return WaitResult::kSignalled;
        // Counted in before the last look, so a release that follows it
        // sees the sleeper and wakes it.
        Word(semaphore->waiters).fetch_add(1, std::memory_order_seq_cst);
        long slept = 0;
        if (Word(semaphore->count).load(std::memory_order_seq_cst) == 0)
            slept = FutexWait(&semaphore->count, 0);
        const int error = errno;
        Word(semaphore->waiters).fetch_sub(1, std::memory_order_seq_cst);
        // These three errors mean the count changed, a signal came or the period ran out; the loop
        // then tries for a unit again.
        if (slept != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT) return WaitResult::kFailed;
    }
}

WaitResult NamedSemaphore::TryWait() {
    if (!valid()) return WaitResult::kFailed;
    return TakeUnit(record()) ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

IpcStatus NamedSemaphore::Release() {
    if (!valid()) return IpcStatus::kFailed;
    SemaphoreRecord* semaphore = record();
    const uint32_t maximum = Word(semaphore->maximum).load(std::memory_order_relaxed);
    uint32_t count = Word(semaphore->count).load(std::memory_order_relaxed);
    do {
        // Checked again after each failed exchange, so racing releases cannot pass the maximum: at
        // 2 of 2 the count stays 2.
        if (count >= maximum) return IpcStatus::kFailed;
    } while (!Word(semaphore->count).compare_exchange_weak(count, count + 1, std::memory_order_seq_cst));
    // Read after the count was raised, while a waiter does the reverse; in sequentially consistent
    // order at least one of them sees the other.
    if (Word(semaphore->waiters).load(std::memory_order_seq_cst) == 0) return IpcStatus::kOk;
    return FutexWake(&semaphore->count, 1) >= 0 ? IpcStatus::kOk : IpcStatus::kFailed;
}

}  // namespace platform
