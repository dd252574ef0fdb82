/*
 * Keeps the process's handle-named memory blocks in one table guarded by a single mutex. NewHandle
 * takes a freed index or appends an entry, and the other calls go through Find, which checks
 * index, liveness, kind and generation. The blocks are separate allocations, so their addresses
 * survive growth of the table. The mutex covers the table only: a pointer from a HandleBlock is
 * valid until its handle is freed, and callers must see to that themselves.
 */
#include "api/handles.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kIndexBits = 16;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::size_t kMaxEntries = kIndexMask;  // indexes 1..65535; 0 is "no handle"

struct Entry {
    uint16_t generation = 1;  // never 0, so no live handle is 0
    HandleKind kind{};
    bool live = false;
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

std::mutex g_mutex;
std::vector<Entry> g_entries;  // entry k has index k + 1
std::vector<uint32_t> g_free;  // indexes to reuse
int g_live = 0;

// Generation in the upper 16 bits, index in the lower: index 3 with generation 2 gives 0x00020003.
uint32_t Encode(uint32_t index, uint16_t generation) {
    return (static_cast<uint32_t>(generation) << kIndexBits) | index;
}

// The live entry a handle names, or null. The caller holds the mutex.
Entry* Find(uint32_t handle, HandleKind kind) {
    const uint32_t index = handle & kIndexMask;
    // Index 0 is no handle, and a larger index than the table holds would read past its end.
    if (index == 0 || index > g_entries.size()) return nullptr;
    Entry& entry = g_entries[index - 1];
    if (!entry.live || entry.kind != kind || entry.generation != (handle >> kIndexBits)) return nullptr;
    return &entry;
}

}  // namespace

uint32_t NewHandle(HandleKind kind, std::size_t size, HandleBlock* block) {
    // The trailing parentheses zero the block. It is allocated before the lock is taken, so a
    // failure leaves the table untouched.
    std::unique_ptr<char[]> data(new (std::nothrow) char[size + 1]());
    if (data == nullptr) return 0;
    std::lock_guard lock(g_mutex);
    uint32_t index = 0;
    if (!g_free.empty()) {
        index = g_free.back();
        g_free.pop_back();
    } else if (g_entries.size() < kMaxEntries) {
        g_entries.emplace_back();
        index = static_cast<uint32_t>(g_entries.size());
    } else {
        return 0;
    }
    Entry& entry = g_entries[index - 1];
    entry.kind = kind;
    entry.live = true;
    entry.data = std::move(data);
    entry.size = size;
    ++g_live;
    if (block != nullptr) *block = {entry.data.get(), size};
    return Encode(index, entry.generation);
}

HandleBlock LookupHandle(uint32_t handle, HandleKind kind) {
    std::lock_guard lock(g_mutex);
    const Entry* entry = Find(handle, kind);
    return entry ? HandleBlock{entry->data.get(), entry->size} : HandleBlock{};
}

// Changes only the size that lookups report; the memory stays allocated, and a later larger size
// is ignored.
void TrimHandle(uint32_t handle, HandleKind kind, std::size_t size) {
    std::lock_guard lock(g_mutex);
    if (Entry* entry = Find(handle, kind); entry != nullptr && size < entry->size) entry->size = size;
}

void FreeHandle(uint32_t handle, HandleKind kind) {
    // Declared before the lock, so it is destroyed after it and the memory is released with the
    // mutex free.
    std::unique_ptr<char[]> data;  // freed outside the lock
    std::lock_guard lock(g_mutex);
    Entry* entry = Find(handle, kind);
    if (entry == nullptr) return;
    data = std::move(entry->data);
    entry->live = false;
    entry->size = 0;
    // Makes old copies of the handle stale before the index is reused; after 65535 the count wraps
    // to 1, skipping 0.
    if (++entry->generation == 0) entry->generation = 1;
    g_free.push_back(handle & kIndexMask);
    --g_live;
}

int LiveHandleCount() {
    std::lock_guard lock(g_mutex);
    return g_live;
}
