// The buffer chain a login holds outside the kernel's reach: a request's
// SndBuf chain between building it and writing the request, or a get
// answer's RcvBuf chain between reading the answer and releasing it once
// copied out. It is
// recorded in the login's registration row (HeldChain) so that the monitor
// can give it back when the process dies in between.
//
// The word: -1 none; else the chain's head unit, with kHeldRcvBit set for
// a RcvBuf chain and kHeldTxBit for a message got inside a transaction
// (which the transaction's rollback returns, so nobody gives it back). Only the login writes it while its process lives; the
// monitor reads and clears it once the process is gone.
#pragma once

#include <cstdint>

#include "node/bufchain.h"

inline constexpr std::int32_t kNoHeldChain = -1;
inline constexpr std::int32_t kHeldRcvBit = 1 << 30;
inline constexpr std::int32_t kHeldTxBit = 1 << 29;

// Records (pool, head) as the chain row's login holds; clears the record.
void HoldChain(int rgsLoc, int pool, std::int32_t head, bool inTx = false);
void DropHeldChain(int rgsLoc);

// The row's held chain: pool, head and whether it holds a message got
// inside a transaction; false when it holds none.
bool HeldChainOf(int rgsLoc, int* pool, std::int32_t* head, bool* inTx = nullptr);
