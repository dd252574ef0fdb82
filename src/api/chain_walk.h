// Finding a chain from its head unit alone, as the monitor must for the
// chain a dead login held (its row records only the head).
#pragma once

#include <cstdint>

#include "node/bufchain.h"

// The chain that starts at head as it lies in the pool, followed by its Next
// links; false when the links leave the pool or run longer than the pool
// (a loop). The units were written by another process: nothing outside the
// pool is read.
bool ChainFromHead(const BufPool& pool, std::int32_t head, BufChain* chain);
