/*
 * Rebuilds a chain's tail and unit count from its links, checking each index before using it.
 */
#include "api/chain_walk.h"

bool ChainFromHead(const BufPool& pool, std::int32_t head, BufChain* chain) {
    if (pool.units == nullptr || pool.freeHead == nullptr) return false;
    const int capacity = pool.freeHead->Limit;
    if (head < 0 || head >= capacity) return false;
    BufChain found{head, head, 1};
    for (std::int32_t next = pool.units[head].Next; next != kNoLink; next = pool.units[next].Next) {
        // In a pool of 4 units, a link after the fourth can only be a loop.
        if (next < 0 || next >= capacity || found.num >= capacity) return false;
        found.tail = next;
        ++found.num;
    }
    *chain = found;
    return true;
}
