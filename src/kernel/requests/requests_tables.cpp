/*
 * Turns queue, priority, slot and line indices into pointers to rows of the attached segments, and
 * moves send slots between a priority's in-flight list and its window's free list. The lookups
 * give null for a missing table or an index out of range, and the two slot functions check for
 * that before they change a row. Giving up a message ends it first and frees its slot last.
 */
#include "kernel/requests/requests_tables.h"

#include <algorithm>
#include <cstdint>

#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"

#include "node/segments.h"
#include "public/lists.h"

namespace {

bool InRange(std::int64_t i, std::int64_t count) { return i >= 0 && i < count; }

int SndQueCount() {
    const MsgShmView& msg = View().Msg;
    return msg.Head == nullptr || msg.SndQ == nullptr || msg.SendQueue == nullptr ? 0
                                                                                   : msg.Head->SndQueNum;
}

}  // namespace

SND_WIN* SndWinRow(int sndQIdx) {
    const MsgShmView& msg = View().Msg;
    return msg.SndWin != nullptr && InRange(sndQIdx, SndQueCount())
               ? reinterpret_cast<SND_WIN*>(msg.SndWin) + sndQIdx
               : nullptr;
}

PriorityCtl* PriorityCtlRow(int sndQIdx, int priorityIdx) {
    const MsgShmView& msg = View().Msg;
    if (msg.PriorityCtl == nullptr || !InRange(sndQIdx, SndQueCount()) ||
        !InRange(priorityIdx, msg.SendQueue[sndQIdx].PriorNum) || priorityIdx >= kPriorityRowsPerQueue)
        return nullptr;
    // The index is checked twice, within the queue's own priorities and then within the whole
    // table: PriorityPtr 10 and priority 2 give row 12, which needs a PriorityNum of at least 13.
    // The 64-bit sum cannot overflow before that check.
    const std::int64_t row = std::int64_t{msg.SndQ[sndQIdx].PriorityPtr} + priorityIdx;
    return InRange(row, msg.Head->PriorityNum) ? reinterpret_cast<PriorityCtl*>(msg.PriorityCtl) + row
                                               : nullptr;
}

SndMsg* SndMsgRow(int sndQIdx, int slot) {
    const MsgShmView& msg = View().Msg;
    const SND_WIN* win = SndWinRow(sndQIdx);
    if (win == nullptr || msg.SndMsg == nullptr || !InRange(slot, msg.SendQueue[sndQIdx].QueSndMsgNum))
        return nullptr;
    const std::int64_t row = std::int64_t{win->SndMsgPtr} + slot;
    return InRange(row, msg.Head->SndMsgNum) ? reinterpret_cast<SndMsg*>(msg.SndMsg) + row : nullptr;
}

SIP* SipRow(int line) {
    const KrnlShmView& krnl = View().Krnl;
    return krnl.Head != nullptr && krnl.SIP != nullptr && InRange(line, krnl.Head->LineNum)
               ? reinterpret_cast<SIP*>(krnl.SIP) + line
               : nullptr;
}

ANP* AnpRow(int row) {
    const KrnlShmView& krnl = View().Krnl;
    return krnl.Head != nullptr && krnl.ANP != nullptr && InRange(row, krnl.Head->AdjNodeNum)
               ? reinterpret_cast<ANP*>(krnl.ANP) + row
               : nullptr;
}

void FreeSndMsgSlot(int winIdx, int priorIdx, int slotIdx) {
    SND_WIN* win = SndWinRow(winIdx);
    PriorityCtl* prior = PriorityCtlRow(winIdx, priorIdx);
    SndMsg* slot = SndMsgRow(winIdx, slotIdx);
    if (win == nullptr || prior == nullptr || slot == nullptr) return;
    if (prior->CurSndMsgIndex == slotIdx) {
        // With slots 4, 7, 9 in flight and 9 current, Next is negative and the current slot wraps
        // to the head, 4. If 4 is alone, the head is 4 itself, so none is left. This must run
        // before the unlinking, while the slot's links still hold.
        const std::int32_t next = slot->Next >= 0 ? slot->Next : prior->MsgsLinkHandle.Head;
        prior->CurSndMsgIndex = next == slotIdx ? kNoLink : next;
    }
    void* slots = SndMsgRow(winIdx, 0);
    // A slot goes to the free list only if it really came off this priority's list; otherwise it
    // could be linked into two lists at once.
    if (DoubleLinkRemoveByIndex(slots, &prior->MsgsLinkHandle, slotIdx) == slotIdx)
        SingleLinkAddToHead(slots, &win->FreeMsgsLinkHandle, slotIdx);
    slot->CurStatus = 0;
}

bool GiveUpInFlight(int winIdx, int priorIdx, int slotIdx) {
    SND_WIN* win = SndWinRow(winIdx);
    SndMsg* slot = SndMsgRow(winIdx, slotIdx);
    if (win == nullptr || PriorityCtlRow(winIdx, priorIdx) == nullptr || slot == nullptr) return false;
    // An end that cannot be stored keeps the slot as it is, for the next try.
    if (EndSending(winIdx, priorIdx, slot->MsgIndexInSndQ, kSndGivenUp, 0) != 0) return false;
    // The difference is minus the slot's unacknowledged blocks: with SndSeq 8, AckSeq 5 and a
    // count of 10, 7 remain. The count is held at 0 or above.
    if (win->DirectFlag == 0) win->NumOfNotAck = std::max(0, win->NumOfNotAck + (slot->AckSeq - slot->SndSeq));
    if (slot->Prev < 0) {
        // The oldest in flight: the peer must start the priority over.
        SetPriorityRst(winIdx, priorIdx);
        SetResetRcvStatusFlag(winIdx, priorIdx, 1);
    }
    FreeSndMsgSlot(winIdx, priorIdx, slotIdx);
    return true;
}
