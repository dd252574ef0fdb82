#include "platform/named_mutex.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/adaptive_spin.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

// How long one bounded wait lasts: the most a lost wake-up can cost.
constexpr long kWaitSliceNs = 50'000'000;

bool InitMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

timespec SliceFromNow() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec += kWaitSliceNs;
    if (at.tv_nsec >= 1'000'000'000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1'000'000'000L;
    }
    return at;
}

// The thread id that owns a robust mutex is the low bits of its futex word.
pid_t OwnerOf(pthread_mutex_t* mutex) {
    const auto word = std::atomic_ref<int>(mutex->__data.__lock).load(std::memory_order_relaxed);
    return static_cast<pid_t>(static_cast<unsigned>(word) & FUTEX_TID_MASK);
}

// Looks at a held mutex before sleeping: some microseconds at most.
constexpr int kLooksBeforeSleep = 100;

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadOfThisProcess(pid_t tid) {
    return tid != 0 && syscall(SYS_tgkill, getpid(), tid, 0) == 0;
}

}  // namespace

IpcStatus NamedMutex::Create(std::string_view name, NamedMutex* out) {
    return ObjectHandle::Create(
        name, sizeof(MutexRecord), IfLive::kRefuse,
        [](std::span<std::byte> memory, bool) {
            auto* record = reinterpret_cast<MutexRecord*>(memory.data());
            if (!InitMutex(&record->mutex)) return false;
            record->magic = kMutexMagic;
            return true;
        },
        &out->object_);
}

IpcStatus NamedMutex::CreateSet(std::string_view setName, std::span<NamedMutex> members) {
    if (members.empty()) return IpcStatus::kBadArgument;
    ObjectHandle set;
    const IpcStatus status = ObjectHandle::Create(
        setName, members.size() * sizeof(MutexRecord), IfLive::kRefuse,
        [](std::span<std::byte> memory, bool) {
            for (std::size_t at = 0; at + sizeof(MutexRecord) <= memory.size(); at += sizeof(MutexRecord)) {
                auto* record = reinterpret_cast<MutexRecord*>(memory.data() + at);
                if (!InitMutex(&record->mutex)) return false;
                record->magic = kMutexMagic;
            }
            return true;
        },
        &set);
    if (status == IpcStatus::kOk) ViewMembers(std::move(set), members);
    return status;
}

IpcStatus NamedMutex::OpenSet(std::string_view setName, std::span<NamedMutex> members) {
    if (members.empty()) return IpcStatus::kBadArgument;
    ObjectHandle set;
    const IpcStatus status = ObjectHandle::Open(setName, true, &set);
    if (status != IpcStatus::kOk) return status;
    if (set.size() % sizeof(MutexRecord) != 0 || set.size() < members.size() * sizeof(MutexRecord))
        return IpcStatus::kFailed;
    for (std::size_t k = 0; k < members.size(); ++k)
        if (reinterpret_cast<const MutexRecord*>(set.data())[k].magic != kMutexMagic) return IpcStatus::kFailed;
    ViewMembers(std::move(set), members);
    return IpcStatus::kOk;
}

void NamedMutex::ViewMembers(ObjectHandle set, std::span<NamedMutex> members) {
    for (std::size_t k = 0; k < members.size(); ++k) {
        members[k].Close();
        members[k].object_ = k + 1 < members.size() ? set.Share() : std::move(set);
        members[k].offset_ = k * sizeof(MutexRecord);
    }
}

IpcStatus NamedMutex::Open(std::string_view name, NamedMutex* out) {
    NamedMutex opened;
    IpcStatus status = ObjectHandle::Open(name, true, &opened.object_);
    if (status != IpcStatus::kOk) return status;
    if (opened.object_.size() != sizeof(MutexRecord) || opened.record()->magic != kMutexMagic) {
        return IpcStatus::kFailed;
    }
    *out = std::move(opened);
    return IpcStatus::kOk;
}

IpcStatus NamedMutex::Lock(bool* abandoned) {
    if (!valid()) return IpcStatus::kFailed;
    pthread_mutex_t* mutex = &record()->mutex;
    // A holder on another CPU lets go within a few microseconds, far sooner
    // than a sleep and its wake-up and the release's wake system call: look
    // a little before sleeping, also while no CPU is spare. A robust mutex
    // taken after a sleep stays marked as waited for, so every later release
    // of it makes a wake-up call, mostly for nobody: at a busy node that
    // costs the kernel more than the look costs anyone.
    int rc = pthread_mutex_trylock(mutex);
    for (int look = 0; rc == EBUSY && look < kLooksBeforeSleep; ++look) {
        AdaptiveSpin::Pause();
        if (OwnerOf(mutex) == 0) rc = pthread_mutex_trylock(mutex);
    }
    if (rc == EBUSY) do {
        // A waiter woken by a release and killed before it took the mutex
        // takes the wake-up with it; the next slice finds the mutex anyway.
        const timespec until = SliceFromNow();
        rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
    } while (rc == ETIMEDOUT || rc == EINTR);
    bool deadOwner = false;
    if (rc == EOWNERDEAD) {
        // The dead owner's data may be half changed; the callers' tables are
        // checked on use, and the node keeps running as on Windows, where an
        // abandoned mutex is simply acquired.
        deadOwner = true;
        rc = pthread_mutex_consistent(mutex);
    }
    if (rc != 0) return IpcStatus::kFailed;
    const bool closedByOwner =
        std::atomic_ref<uint32_t>(record()->abandoned).exchange(0, std::memory_order_acq_rel) != 0;
    if (abandoned != nullptr) *abandoned = deadOwner || closedByOwner;
    CurrentOs().Reached(FaultPoint::kMutexAcquired);
    return IpcStatus::kOk;
}

IpcStatus NamedMutex::Unlock() {
    if (!valid()) return IpcStatus::kFailed;
    return pthread_mutex_unlock(&record()->mutex) == 0 ? IpcStatus::kOk : IpcStatus::kFailed;
}

void NamedMutex::Close() {
    if (!valid()) return;
    const int savedErrno = errno;
    pthread_mutex_t* mutex = &record()->mutex;
    const pid_t owner = OwnerOf(mutex);
    if (owner != 0 && owner == ThisThread()) {
        // Released as if the holder had ended: the next taker learns it.
        std::atomic_ref<uint32_t>(record()->abandoned).store(1, std::memory_order_release);
        while (pthread_mutex_unlock(mutex) == 0) {
        }
    } else if (owner != 0 && ThreadOfThisProcess(owner)) {
        object_.CloseKeepingMemory();
    }
    object_.Close();
    errno = savedErrno;
}

}  // namespace platform
