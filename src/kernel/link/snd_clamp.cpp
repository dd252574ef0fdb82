// A send window wider than the peer's receive history: the peer refuses
// every request from a slot its history has no entry for, and its check
// answer says so. The window then sends through the slots below the first
// such slot only, for as long as it stays on that line; the messages the
// peer does not hold go back to waiting in the order they were stored, so
// that none overtakes another.
#include <algorithm>
#include <vector>

#include "kernel/link/lines.h"
#include "kernel/link/snd_slot.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

struct Clamp {
    int slots = 0;            // 0: the whole window
    std::vector<int> parked;  // free slots at or above the clamp, off the free list
};

std::vector<Clamp> g_clamps;
std::vector<int> g_peerHistory;  // by line

Clamp* ClampOf(int winIdx) {
    if (winIdx < 0) return nullptr;
    if (static_cast<std::size_t>(winIdx) >= g_clamps.size()) g_clamps.resize(static_cast<std::size_t>(winIdx) + 1);
    return &g_clamps[static_cast<std::size_t>(winIdx)];
}

// Whether the peer cannot hold what the slot sent: a slot at or above the
// clamp was refused by the peer whatever it sent; one below it that sent
// nothing yet (or starts over after the peer said it has nothing) holds
// nothing there either. A slot whose check is still out waits for its answer.
bool PeerHoldsNothing(const SndMsg& slot, int slotIdx, int clampSlots) {
    if (slot.AckSeq != 0 || slot.CurStatus == kSndChecking) return false;
    if (slotIdx >= clampSlots) return true;
    return slot.CurStatus == kSndSending && slot.SndSeq == 0;
}

}  // namespace

int TakeFreeSndSlot(int winIdx) {
    SND_WIN* win = SndWinRow(winIdx);
    SndMsg* first = SndMsgRow(winIdx, 0);
    if (win == nullptr || first == nullptr) return -1;
    Clamp* clamp = ClampOf(winIdx);
    for (;;) {
        const int slot = SingleLinkRemoveHead(first, &win->FreeMsgsLinkHandle);
        if (slot < 0 || clamp->slots == 0 || slot < clamp->slots) return slot;
        clamp->parked.push_back(slot);
    }
}

void ClampSndWin(int winIdx, int slotIdx, int sipIdx) {
    Clamp* clamp = ClampOf(winIdx);
    const SendQueueRecord* que = winIdx < View().Msg.Head->SndQueNum ? &View().Msg.SendQueue[winIdx] : nullptr;
    if (clamp == nullptr || que == nullptr || slotIdx < 1) return;
    if (clamp->slots != 0 && clamp->slots <= slotIdx) return;
    clamp->slots = slotIdx;
    const SIP* sip = sipIdx >= 1 ? SipRow(sipIdx) : nullptr;
    LogHere('W', 0);
    WriteSysLog("Send queue [%s] to [%s], line %d [%s]: the peer keeps no receive history for message slot %d "
                "(its RcvHistoryMsgNum is below QueSndMsgNum = %d); the window sends through %d slots on this line.",
                que->QueSndName, que->QueDestNode, sipIdx, sip != nullptr ? PeerOf(*sip) : "", slotIdx,
                que->QueSndMsgNum, slotIdx);
}

void SetPeerRcvHistory(int sipIdx, int entries) {
    if (sipIdx < 0) return;
    if (static_cast<std::size_t>(sipIdx) >= g_peerHistory.size()) g_peerHistory.resize(static_cast<std::size_t>(sipIdx) + 1);
    g_peerHistory[static_cast<std::size_t>(sipIdx)] = std::max(entries, 0);
}

int PeerRcvHistory(int sipIdx) {
    if (sipIdx < 0 || static_cast<std::size_t>(sipIdx) >= g_peerHistory.size()) return 0;
    return g_peerHistory[static_cast<std::size_t>(sipIdx)];
}

void FitSndWinToLine(int winIdx, int sipIdx) {
    Clamp* clamp = ClampOf(winIdx);
    const int entries = PeerRcvHistory(sipIdx);
    if (clamp == nullptr || entries == 0 || winIdx >= View().Msg.Head->SndQueNum) return;
    const SendQueueRecord& que = View().Msg.SendQueue[winIdx];
    const int slots = entries < que.QueSndMsgNum ? entries : 0;
    if (slots == clamp->slots) return;
    LiftSndWinClamp(winIdx);
    clamp->slots = slots;
    const SIP* sip = SipRow(sipIdx);
    LogHere('W', 0);
    WriteSysLog("Send queue [%s] to [%s], line %d [%s]: the peer keeps a receive history of %d messages "
                "(QueSndMsgNum = %d); the window sends through %d slots.",
                que.QueSndName, que.QueDestNode, sipIdx, sip != nullptr ? PeerOf(*sip) : "", entries,
                que.QueSndMsgNum, slots != 0 ? slots : que.QueSndMsgNum);
}

void LiftSndWinClamp(int winIdx) {
    Clamp* clamp = ClampOf(winIdx);
    SND_WIN* win = SndWinRow(winIdx);
    if (clamp == nullptr || win == nullptr || clamp->slots == 0) return;
    for (const int slot : clamp->parked) SingleLinkAddToTail(SndMsgRow(winIdx, 0), &win->FreeMsgsLinkHandle, slot);
    *clamp = Clamp{};
}

void ReturnWhatThePeerLacks(int winIdx) {
    const Clamp* clamp = ClampOf(winIdx);
    const MsgShmView& m = View().Msg;
    if (clamp == nullptr || clamp->slots == 0 || winIdx >= m.Head->SndQueNum) return;
    const int priorities = std::clamp(m.SendQueue[winIdx].PriorNum, 0, kPriorityRowsPerQueue);
    for (int p = 0; p < priorities; ++p) {
        PriorityCtl* prior = PriorityCtlRow(winIdx, p);
        if (prior == nullptr) continue;
        std::vector<int> lacking;
        ForEachInFlight(winIdx, *prior, [&](int s, SndMsg& slot) {
            if (PeerHoldsNothing(slot, s, clamp->slots)) lacking.push_back(s);
            return true;
        });
        for (const int s : lacking) {
            const int desIdx = SndMsgRow(winIdx, s)->MsgIndexInSndQ;
            if (ReturnToWaiting(winIdx, p, desIdx) != 0) {
                ErrHere(-1);
                WriteSysLog("ReturnWhatThePeerLacks: ReturnToWaiting error, SndWinIdx = %d, SndMsgIdx = %d.", winIdx, s);
                continue;
            }
            FreeSndMsgSlot(winIdx, p, s);
        }
    }
}
