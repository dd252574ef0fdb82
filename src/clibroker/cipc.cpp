/*
 * Gives the broker C-style calls over named semaphores and shared memories, handing out small
 * indexes and mapped addresses instead of objects. Creating and opening share one path per kind:
 * check the arguments, build the kernel name, find a table slot, then attach the object. A slot
 * with an empty name is free, so the name is what marks it as taken. Failures store a code for
 * cipc_lastcode and return -1 or null; successful calls other than cipc_init leave the earlier
 * code standing.
 */
#include "clibroker/cipc.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/named_semaphore.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"

namespace {

struct SemSetSlot {
    std::string name;  // empty: free
    int count = 0;
    std::array<platform::NamedSemaphore, kCsemMaxMembers> members;

    // Closes all the members, not just the first count of them, and clears the name last, which
    // makes the slot free again.
    void Free() {
        for (auto& member : members) member.Close();
        count = 0;
        name.clear();
    }
};

struct ShmSlot {
    std::string name;  // empty: free
    platform::SharedMemory segment;
};

std::array<SemSetSlot, kCsemMaxSets> g_sets;
std::array<ShmSlot, kCshmMaxSegments> g_segments;
// Guards taking and freeing set slots; the members need no lock of their own.
std::mutex g_setsLock;
// One code for the whole process: a failure in another thread can replace it before the caller
// reads it. Relaxed order is enough because no other data is published through it.
std::atomic<int> g_lastCode{0};

int Fail(int code) {
    g_lastCode.store(code, std::memory_order_relaxed);
    return -1;
}

std::nullptr_t FailNull(int code) {
    g_lastCode.store(code, std::memory_order_relaxed);
    return nullptr;
}

// The printable range also means that the later cast of the id to char loses nothing.
bool ValidId(int id) { return id >= 32 && id <= 126; }

// The set's name, when every member's name fits as well.
std::optional<std::string> SetName(const char* keyPath, int id, int memberCount) {
    // Checking the highest member index, 9 for a set of 10, covers the lower ones too, which is
    // why AttachSet can dereference each member name without a test.
    if (keyPath == nullptr) return std::nullopt;
    auto name = platform::KernelObjectName(keyPath, "SEM", static_cast<char>(id));
    if (!name || !platform::MutexMemberName(*name, memberCount - 1)) return std::nullopt;
    return name;
}

// Takes a free slot for the name under the lock: its index, or -1 with the
// code set.
int TakeSetSlot(const std::string& name, int memberCount) {
    const std::lock_guard lock(g_setsLock);
    int freeSlot = -1;
    for (int i = 0; i < kCsemMaxSets; ++i) {
        // The scan goes on after a free slot is found, since the same name may still sit in a
        // later slot.
        if (g_sets[i].name == name) return Fail(kCipcExists);
        if (freeSlot < 0 && g_sets[i].name.empty()) freeSlot = i;
    }
    if (freeSlot < 0) return Fail(kCipcTableFull);
    // Naming the slot while the lock is held reserves it, so another thread cannot pick it while
    // the semaphores are still being made.
    g_sets[freeSlot].name = name;
    g_sets[freeSlot].count = memberCount;
    return freeSlot;
}

void FreeSetSlot(int set) {
    const std::lock_guard lock(g_setsLock);
    g_sets[set].Free();
}

enum class Mode { kCreate, kOpen };

// Create and open differ only in the initial counts, the platform call and the failure codes. All
// arguments are checked before a slot is taken, so a bad one needs no undoing.
int AttachSet(const char* keyPath, int id, int memberCount, const int32_t* initial, Mode mode) {
    if (!ValidId(id) || memberCount < 1 || memberCount > kCsemMaxMembers) return Fail(kCipcBadArgument);
    if (mode == Mode::kCreate) {
        if (initial == nullptr) return Fail(kCipcBadArgument);
        for (int k = 0; k < memberCount; ++k)
            if (initial[k] < 0 || initial[k] > kCsemMaxCount) return Fail(kCipcBadArgument);
    }
    const auto name = SetName(keyPath, id, memberCount);
    if (!name) return Fail(kCipcBadArgument);
    const int set = TakeSetSlot(*name, memberCount);
    if (set < 0) return -1;
    for (int k = 0; k < memberCount; ++k) {
        const std::string member = *platform::MutexMemberName(*name, k);
        auto* out = &g_sets[set].members[k];
        const platform::IpcStatus status =
            mode == Mode::kCreate
                ? platform::NamedSemaphore::Create(member, static_cast<uint32_t>(initial[k]), kCsemMaxCount, out)
                : platform::NamedSemaphore::Open(member, out);
        // One failing member gives up the whole set: if member 2 of 5 fails, members 0 and 1 are
        // closed again and the slot is freed.
        if (status != platform::IpcStatus::kOk) {
            FreeSetSlot(set);
            if (mode == Mode::kOpen) return Fail(kCipcOpenFailed);
            // Only a create tells a name already in use apart from other failures; an open reports
            // a single code.
            return Fail(status == platform::IpcStatus::kExists ? kCipcExists : kCipcCreateFailed);
        }
    }
    return set;
}

// Turns a set index and member number into the semaphore, or null when the slot is free or the
// member is outside its count; in a set of 3, member 3 gives null although the array has room for
// it. The lock is not taken, so a set must not be removed while other threads use it.
platform::NamedSemaphore* MemberOf(int set, int member) {
    if (set < 0 || set >= kCsemMaxSets) return nullptr;
    SemSetSlot& slot = g_sets[set];
    if (slot.name.empty() || member < 0 || member >= slot.count) return nullptr;
    return &slot.members[member];
}

// A free segment slot for the name: its index, or -1 with the code set.
int FreeSegmentSlot(const std::string& name) {
    // Only finds the index and reserves nothing; AttachSegment names the slot once the mapping has
    // succeeded.
    int freeSlot = -1;
    for (int i = 0; i < kCshmMaxSegments; ++i) {
        if (g_segments[i].name == name) return Fail(kCipcExists);
        if (freeSlot < 0 && g_segments[i].name.empty()) freeSlot = i;
    }
    return freeSlot < 0 ? Fail(kCipcTableFull) : freeSlot;
}

void* AttachSegment(const char* keyPath, int id, std::size_t size, Mode mode) {
    if (!ValidId(id) || keyPath == nullptr) return FailNull(kCipcBadArgument);
    const auto name = platform::KernelObjectName(keyPath, "SHM", static_cast<char>(id));
    if (!name) return FailNull(kCipcBadArgument);
    const int slot = FreeSegmentSlot(*name);
    if (slot < 0) return nullptr;
    // The segment is mapped into a local first, so every failure below returns with the table
    // unchanged.
    platform::SharedMemory segment;
    const platform::IpcStatus status =
        mode == Mode::kCreate ? platform::SharedMemory::Create(*name, size, &segment)
                              : platform::SharedMemory::Open(*name, platform::ShmAccess::kReadWrite, &segment);
    switch (status) {
        case platform::IpcStatus::kOk:
            break;
        case platform::IpcStatus::kExists:
            return FailNull(kCipcExists);
        case platform::IpcStatus::kMapFailed:
            return FailNull(kCipcMapFailed);
        case platform::IpcStatus::kBadArgument:
            // A create passes on the caller's size, so a bad argument is reported as such; an open
            // has no size to blame and falls through to its general code.
            if (mode == Mode::kCreate) return FailNull(kCipcBadArgument);
            [[fallthrough]];
        default:
            return FailNull(mode == Mode::kCreate ? kCipcCreateFailed : kCipcOpenFailed);
    }
    g_segments[slot].name = *name;
    g_segments[slot].segment = std::move(segment);
    // The address holds as long as the slot keeps the segment, and cipc_init is what closes it.
    return g_segments[slot].segment.data();
}

}  // namespace

int cipc_init() {
    {
        const std::lock_guard lock(g_setsLock);
        for (auto& slot : g_sets) slot.Free();
    }
    // Addresses returned earlier by cshm_create or cshm_attach are no longer mapped after this.
    for (auto& slot : g_segments) {
        slot.segment.Close();
        slot.name.clear();
    }
    g_lastCode.store(0, std::memory_order_relaxed);
    return 0;
}

// Closes the semaphore sets only; the segments stay mapped and the last code is kept.
int cipc_close() {
    const std::lock_guard lock(g_setsLock);
    for (auto& slot : g_sets) slot.Free();
    return 0;
}

int cipc_lastcode() { return g_lastCode.load(std::memory_order_relaxed); }

int csem_create(const char* keyPath, int id, int memberCount, const int32_t* initial) {
    return AttachSet(keyPath, id, memberCount, initial, Mode::kCreate);
}

int csem_open(const char* keyPath, int id, int memberCount) {
    return AttachSet(keyPath, id, memberCount, nullptr, Mode::kOpen);
}

int csem_remove(int set) {
    if (set < 0 || set >= kCsemMaxSets) return Fail(kCipcBadArgument);
    // An index in range whose slot is already free also ends in 0.
    FreeSetSlot(set);
    return 0;
}

int csem_p(int set, int member, int pollFlag) {
    platform::NamedSemaphore* semaphore = MemberOf(set, member);
    if (semaphore == nullptr) return Fail(kCipcBadArgument);
    // Any flag other than CSEM_P_NOWAIT blocks until a unit can be taken.
    const platform::WaitResult result = pollFlag == CSEM_P_NOWAIT ? semaphore->TryWait() : semaphore->Wait();
    switch (result) {
        case platform::WaitResult::kSignalled:
            return 0;
        case platform::WaitResult::kTimedOut:
            return 1;
        case platform::WaitResult::kFailed:
            break;
    }
    return Fail(kCipcWaitFailed);
}

int csem_v(int set, int member) {
    platform::NamedSemaphore* semaphore = MemberOf(set, member);
    if (semaphore == nullptr) return Fail(kCipcBadArgument);
    return semaphore->Release() == platform::IpcStatus::kOk ? 0 : Fail(kCipcWaitFailed);
}

void* cshm_create(const char* keyPath, int id, std::size_t size) {
    return AttachSegment(keyPath, id, size, Mode::kCreate);
}

void* cshm_attach(const char* keyPath, int id) { return AttachSegment(keyPath, id, 0, Mode::kOpen); }

int cshm_remove(const char*) { return 0; }
