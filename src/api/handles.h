// The memory a login owns (its content buffer, its subscription, its JMS
// property table), named in the 40-byte ZOR_ID by 32-bit handles: an index
// into a table of the process and a generation that changes when the entry
// is freed. A handle that is stale, of another kind or not from this table
// is refused, so a copied or damaged ZOR_ID can neither reach freed memory
// nor free someone else's.
#pragma once

#include <cstddef>
#include <cstdint>

enum class HandleKind : uint8_t { Content = 1, SubInfo = 2, JmsProps = 3 };

struct HandleBlock {
    char* data = nullptr;  // null when the handle is refused
    std::size_t size = 0;
};

// A new zeroed block of size bytes (one zero byte more is kept behind it, so
// a text in it always ends); 0 when memory or handles run out.
uint32_t NewHandle(HandleKind kind, std::size_t size, HandleBlock* block);
// The block of a live handle of that kind.
HandleBlock LookupHandle(uint32_t handle, HandleKind kind);
// The block of a live handle of that kind is seen as its first size bytes
// from now on (never grown).
void TrimHandle(uint32_t handle, HandleKind kind, std::size_t size);
// Frees the block of a live handle of that kind; anything else is ignored.
void FreeHandle(uint32_t handle, HandleKind kind);
// Live handles of the process (for tests of leaks).
int LiveHandleCount();
