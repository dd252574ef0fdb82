// Mutex sets: up to 10 named mutexes under one name, used as the node's
// cross-process locks, and this process's table of them. A set is one
// object holding every member.
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "public/ipc.h"
#include "public/ipc_tables.h"

namespace {

// The name, count and members belong together: Attach fills name and count only once the members
// are open, and MemberOf hands out only members below count.
struct MutexSetSlot {
    std::string name;  // empty: free
    int count = 0;
    std::array<platform::NamedMutex, kMaxSemMembers> members;

    // Closes every element of the array, not just the first count, because Attach also calls it
    // after a failed create or open, when count is still 0.
    void Free() {
        for (auto& member : members) member.Close();
        name.clear();
        count = 0;
    }
};

std::array<MutexSetSlot, kMaxSemSets> g_sets;
// Slots moved out by ForgetMutexSets. Nothing looks them up again; they sit here only so that
// their mutex objects live on.
std::vector<MutexSetSlot> g_forgotten;

enum class Mode { kCreate, kOpen };

// Returns the slot index as the set's id, or an error code. Nothing is created or opened until the
// arguments, the names and the table have passed.
int Attach(const char* keyPath, int idChar, int memberCount, Mode mode) {
    if (keyPath == nullptr || idChar < 32 || idChar > 126 || memberCount < 1 ||
        memberCount > kMaxSemMembers) {
        return kIpcBadArg;
    }
    auto name = platform::KernelObjectName(keyPath, "SEM", static_cast<char>(idChar));
    // Members carry a longer name than the set; every one of them must fit.
    if (!name || !platform::MutexMemberName(*name, memberCount - 1)) return kIpcBadArg;
    int freeSlot = -1;
    for (int i = 0; i < kMaxSemSets; ++i) {
        // The scan goes on after a free slot is found, since the same name may sit further along.
        // A name already in this table gives kIpcBadArg on create but kIpcExists on open.
        if (g_sets[i].name == *name) return mode == Mode::kCreate ? kIpcBadArg : kIpcExists;
        if (freeSlot < 0 && g_sets[i].name.empty()) freeSlot = i;
    }
    if (freeSlot < 0) return kIpcTableFull;

    MutexSetSlot& slot = g_sets[freeSlot];
    // The span covers just the requested members: with memberCount 3, elements 0 to 2 are passed
    // on.
    const std::span<platform::NamedMutex> members(slot.members.data(), static_cast<std::size_t>(memberCount));
    const platform::IpcStatus status = mode == Mode::kCreate ? platform::NamedMutex::CreateSet(*name, members)
                                                             : platform::NamedMutex::OpenSet(*name, members);
    if (status != platform::IpcStatus::kOk) {
        slot.Free();
        if (mode == Mode::kOpen) return kIpcOpenFailed;
        return status == platform::IpcStatus::kExists ? kIpcExists : kIpcCreateFailed;
    }
    // Setting the name is what marks the slot as taken, so it waits until the members are open; a
    // failed attempt leaves the slot free.
    slot.name = *name;
    slot.count = memberCount;
    return freeSlot;
}

MutexSetSlot* SlotOf(int set) {
    if (set < 0 || set >= kMaxSemSets || g_sets[set].name.empty()) return nullptr;
    return &g_sets[set];
}

platform::NamedMutex* MemberOf(int set, int member) {
    MutexSetSlot* slot = SlotOf(set);
    if (slot == nullptr || member < 0 || member >= slot->count) return nullptr;
    return &slot->members[member];
}

}  // namespace

namespace ipc_tables {

void ForgetMutexSets() {
    for (auto& slot : g_sets) {
        if (!slot.name.empty()) g_forgotten.push_back(std::move(slot));
        // A moved-from string has no guaranteed content, so the name is cleared explicitly to make
        // the slot free again.
        slot.name.clear();
        slot.count = 0;
    }
}

}  // namespace ipc_tables

extern "C" {

int T_SemCreat_6(const char* keyPath, int idChar, int memberCount) {
    return Attach(keyPath, idChar, memberCount, Mode::kCreate);
}

int T_SemOpen_6(const char* keyPath, int idChar, int memberCount) {
    return Attach(keyPath, idChar, memberCount, Mode::kOpen);
}

// Once freed, the id is refused with kIpcBadArg until a later create or open reuses the slot.
int T_SemClose_6(int set) {
    MutexSetSlot* slot = SlotOf(set);
    if (slot == nullptr) return kIpcBadArg;
    slot->Free();
    return 0;
}

// Deleting is closing: the set vanishes with its last handle.
int T_SemDelete_6(int set) __attribute__((alias("T_SemClose_6")));

int T_SemP_6(int set, int member) {
    platform::NamedMutex* mutex = MemberOf(set, member);
    if (mutex == nullptr) return kIpcBadArg;
    return mutex->Lock() == platform::IpcStatus::kOk ? 0 : kIpcLockFailed;
}

int T_SemV_6(int set, int member) {
    platform::NamedMutex* mutex = MemberOf(set, member);
    if (mutex == nullptr) return kIpcBadArg;
    return mutex->Unlock() == platform::IpcStatus::kOk ? 0 : kIpcLockFailed;
}

}  // extern "C"
