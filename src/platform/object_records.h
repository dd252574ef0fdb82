// The records inside a named mutex, event and semaphore: shared by every
// process that holds the object.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// The magic word tells an object made by this layer, and its kind, from
// anything else that happens to carry the name.
inline constexpr uint32_t kMutexMagic = 0x584d525au;  // "ZRMX"
inline constexpr uint32_t kEventMagic = 0x5645525au;  // "ZREV"
inline constexpr uint32_t kSemaphoreMagic = 0x4d53525au;  // "ZRSM"

struct MutexRecord {
    uint32_t magic;           // kMutexMagic once initialised
    uint32_t abandoned;       // 1: released by a holder that closed it while holding
    pthread_mutex_t mutex;    // process-shared, robust, recursive
};
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(sizeof(MutexRecord) == 48);
static_assert(offsetof(MutexRecord, magic) == 0 && offsetof(MutexRecord, abandoned) == 4 &&
              offsetof(MutexRecord, mutex) == 8);

struct EventRecord {
    uint32_t magic;           // kEventMagic once initialised
    uint32_t manualReset;     // 1: stays set until reset; 0: a wait consumes it
    uint32_t state;           // futex word: 1 set, 0 not set
    uint32_t waiters;         // sleepers: futex waiters + kEventWatcherUnit per poll watcher
};
// A set makes a wake-up call only when this count says someone sleeps.
inline constexpr uint32_t kEventWatcherUnit = 0x10000u;
static_assert(sizeof(EventRecord) == 16);
static_assert(offsetof(EventRecord, magic) == 0 && offsetof(EventRecord, manualReset) == 4 &&
              offsetof(EventRecord, state) == 8 && offsetof(EventRecord, waiters) == 12);

struct SemaphoreRecord {
    uint32_t magic;           // kSemaphoreMagic once initialised
    uint32_t count;           // futex word: units available
    uint32_t maximum;         // a release never raises count above it
    uint32_t waiters;         // sleepers on count
};
static_assert(sizeof(SemaphoreRecord) == 16);
static_assert(offsetof(SemaphoreRecord, magic) == 0 && offsetof(SemaphoreRecord, count) == 4 &&
              offsetof(SemaphoreRecord, maximum) == 8 && offsetof(SemaphoreRecord, waiters) == 12);

}  // namespace platform
