// ChainFromHead walks links another process wrote: whatever the units hold,
// it reads nothing outside the pool, ends, and a chain it reports is one:
// num distinct units from head to tail, the tail ending it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/chain_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int capacity = 1 + data[0] % 48;
    // Link values around the pool's bounds: -3 .. capacity + 2 (kNoLink is -1).
    const auto link = [&](std::uint8_t byte) { return static_cast<std::int32_t>(byte % (capacity + 6)) - 3; };
    std::vector<DataUnit> units(static_cast<std::size_t>(capacity));
    for (int k = 0; k < capacity; ++k)
        units[static_cast<std::size_t>(k)].Next =
            2 + static_cast<std::size_t>(k) < size ? link(data[2 + k]) : kNoLink;
    LinkHead freeHead{};
    freeHead.Limit = capacity;
    BufPool pool;
    pool.units = units.data();
    pool.freeHead = &freeHead;

    BufChain chain;
    if (!ChainFromHead(pool, link(data[1]), &chain)) return 0;
    if (chain.num < 1 || chain.num > capacity) std::abort();
    std::vector<bool> seen(static_cast<std::size_t>(capacity), false);
    std::int32_t at = chain.head;
    for (int k = 0; k < chain.num; ++k) {
        if (at < 0 || at >= capacity || seen[static_cast<std::size_t>(at)]) std::abort();
        seen[static_cast<std::size_t>(at)] = true;
        if (k == chain.num - 1 && (at != chain.tail || units[static_cast<std::size_t>(at)].Next != kNoLink))
            std::abort();
        at = units[static_cast<std::size_t>(at)].Next;
    }
    return 0;
}
