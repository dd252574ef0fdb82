// Named shared-memory segments and this process's table of them.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/object_names.h"
#include "platform/shared_memory.h"
#include "public/ipc.h"
#include "public/ipc_tables.h"

namespace {

struct SegmentSlot {
    std::string name;  // empty: free
    platform::SharedMemory segment;
};

std::array<SegmentSlot, kMaxSegments> g_segments;
// Keeps forgotten segments alive. Names are not kept, so a forgotten segment no longer counts as
// open here.
std::vector<platform::SharedMemory> g_forgotten;

// The calls that return an address report errors through the same pointer. Going through intptr_t
// widens the code with its sign, so -1 would become a pointer with all bits set. Callers must
// therefore compare the result with the error codes and not just with null.
void* AsResult(int code) { return reinterpret_cast<void*>(static_cast<intptr_t>(code)); }

bool ValidId(int idChar) { return idChar >= 32 && idChar <= 126; }

// The checks common to create and open: the name, not yet open here, and a
// free slot. Returns the slot, or sets *code.
SegmentSlot* FreeSlotFor(const char* keyPath, int idChar, std::string* name, int* code) {
    if (keyPath == nullptr || !ValidId(idChar)) {
        *code = kIpcBadArg;
        return nullptr;
    }
    auto built = platform::KernelObjectName(keyPath, "SHM", static_cast<char>(idChar));
    if (!built) {
        *code = kIpcBadArg;
        return nullptr;
    }
    SegmentSlot* free = nullptr;
    // Every slot is compared even after a free one turns up, because a duplicate name may come
    // later in the table.
    for (auto& slot : g_segments) {
        if (slot.name == *built) {
            *code = kIpcExists;
            return nullptr;
        }
        if (free == nullptr && slot.name.empty()) free = &slot;
    }
    if (free == nullptr) *code = kIpcTableFull;
    *name = std::move(*built);
    return free;
}

}  // namespace

namespace ipc_tables {

// Must move the segment out before the slot is reused: a later create or open writes into
// slot.segment.
void ForgetSegments() {
    for (auto& slot : g_segments) {
        if (slot.segment.valid()) g_forgotten.push_back(std::move(slot.segment));
        slot.name.clear();
    }
}

}  // namespace ipc_tables

extern "C" {

// Returns the start of the mapping, or an error code in pointer form. The slot stays free on
// failure because its name is set only after success.
void* T_ShmCreat_6(const char* keyPath, int idChar, size_t size) {
    std::string name;
    int code = 0;
    SegmentSlot* slot = FreeSlotFor(keyPath, idChar, &name, &code);
    if (slot == nullptr) return AsResult(code);
    switch (platform::SharedMemory::Create(name, size, &slot->segment)) {
        case platform::IpcStatus::kOk:
            slot->name = std::move(name);
            return slot->segment.data();
        case platform::IpcStatus::kExists:
            return AsResult(kIpcExists);
        case platform::IpcStatus::kMapFailed:
            return AsResult(kIpcMapFailed);
        default:
            return AsResult(kIpcCreateFailed);
    }
}

// The slot lookup comes before the access check, so a name already open here gives kIpcExists
// whatever the access value is.
void* T_ShmOpen_6(const char* keyPath, int idChar, int /*ignored*/, int access) {
    std::string name;
    int code = 0;
    SegmentSlot* slot = FreeSlotFor(keyPath, idChar, &name, &code);
    if (slot == nullptr) return AsResult(code);
    // Windows' FILE_MAP_WRITE (2) grants writing; FILE_MAP_READ (4) reading.
    platform::ShmAccess mode;
    // Writing is tested first and wins when both bits are set: access 6 gives kReadWrite, 4 gives
    // kReadOnly, and 1 has neither bit and fails with kIpcOpenFailed.
    if (access & 2) {
        mode = platform::ShmAccess::kReadWrite;
    } else if (access & 4) {
        mode = platform::ShmAccess::kReadOnly;
    } else {
        return AsResult(kIpcOpenFailed);
    }
    switch (platform::SharedMemory::Open(name, mode, &slot->segment)) {
        case platform::IpcStatus::kOk:
            slot->name = std::move(name);
            return slot->segment.data();
        case platform::IpcStatus::kMapFailed:
            return AsResult(kIpcMapFailed);
        default:
            return AsResult(kIpcOpenFailed);
    }
}

// The address must be exactly the one that create or open returned; a pointer further inside the
// segment matches no slot. Addresses from before T_IPCInit_6 are not found either, as their slots
// were emptied.
int T_ShmClose_6(void* address) {
    if (address == nullptr) return kIpcBadArg;
    for (auto& slot : g_segments) {
        if (!slot.name.empty() && slot.segment.data() == address) {
            slot.segment.Close();
            slot.name.clear();
            return 0;
        }
    }
    return kIpcBadArg;
}

}  // extern "C"
