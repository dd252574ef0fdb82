/*
 * Packs a chain's head unit, pool and transaction mark into one word of the login's registration
 * row, and unpacks it again. Writes to a row outside the table are ignored, and reads of one
 * report no chain.
 */
#include "api/held_chain.h"

#include <atomic>

#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

// The row's word, or null for a row outside the table.
std::int32_t* HeldWord(int rgsLoc) {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.AllPrgRgs == nullptr || rgsLoc < 0 ||
        rgsLoc >= api.Head->ProcessNum + api.Head->ZcliProcNum)
        return nullptr;
    return &api.AllPrgRgs[rgsLoc].HeldChain;
}

void Store(int rgsLoc, std::int32_t value) {
    // Atomic because another process, the monitor, reads the word; a single store lets it see
    // either the old record or the whole new one.
    if (std::int32_t* word = HeldWord(rgsLoc)) std::atomic_ref<std::int32_t>(*word).store(value);
}

}  // namespace

void HoldChain(int rgsLoc, int pool, std::int32_t head, bool inTx) {
    // A head must stay below both flag bits. Head 5 of a RcvBuf chain inside a transaction is
    // stored as 0x60000005.
    if (head < 0 || head >= kHeldTxBit) return;
    Store(rgsLoc, (pool == kRcvBufPool ? head | kHeldRcvBit : head) | (inTx ? kHeldTxBit : 0));
}

void DropHeldChain(int rgsLoc) { Store(rgsLoc, kNoHeldChain); }

bool HeldChainOf(int rgsLoc, int* pool, std::int32_t* head, bool* inTx) {
    std::int32_t* word = HeldWord(rgsLoc);
    if (word == nullptr) return false;
    const std::int32_t value = std::atomic_ref<std::int32_t>(*word).load();
    if (value < 0) return false;
    *pool = (value & kHeldRcvBit) != 0 ? kRcvBufPool : kSndBufPool;
    *head = value & ~(kHeldRcvBit | kHeldTxBit);
    if (inTx != nullptr) *inTx = (value & kHeldTxBit) != 0;
    return true;
}
