// The records inside a named mutex and a named event: shared by every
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
    uint32_t reserved;
};
static_assert(sizeof(EventRecord) == 16);
static_assert(offsetof(EventRecord, magic) == 0 && offsetof(EventRecord, manualReset) == 4 &&
              offsetof(EventRecord, state) == 8 && offsetof(EventRecord, reserved) == 12);

}  // namespace platform
