// The sender's handling of a check answer: the reset states it confirms,
// then each entry's message resumed, restarted, completed or failed.
#include <algorithm>
#include <cstring>

#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_slot_report.h"
#include "kernel/records/report_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Without a persistent area this yields 0, which ResetStaysPending reads as no reset outstanding.
std::int32_t PersistentReset(int winIdx, int p) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr) return 0;
    return reinterpret_cast<const SndPersist*>(msg.SndPersist)[winIdx].ResetRcvStatusFlag[p];
}

// Confirms the persistent reset flags the answer carries; true while the
// priority's reset stays pending (set after the check went out).
bool ResetStaysPending(int winIdx, int p, const CHECK_HEAD& chk) {
    if (PersistentReset(winIdx, p) == 0) return false;
    // The flag is set here but was not in the check, so this answer cannot confirm it; it must
    // survive until a later check carries it.
    if (chk.ResetRcvStatusFlag[p] == 0) return true;
    SetResetRcvStatusFlag(winIdx, p, 0);
    return false;
}

// Priorities are walked in order, and the first one whose reset is still pending is the last to
// have its reset state cleared. With four priorities and priority 1 pending, 0 and 1 are cleared
// while 2 and 3 keep theirs. The persistent flags are still confirmed for the later ones.
void ReachedReceiver(SND_WIN& win, int winIdx, int priorities, const CHECK_HEAD& chk, bool allBases) {
    bool stopped = false;
    for (int p = 0; p < priorities; ++p) {
        const bool pending = ResetStaysPending(winIdx, p, chk);
        PriorityCtl* prior = PriorityCtlRow(winIdx, p);
        if (!stopped && prior != nullptr && chk.CheckBase[p] != kCheckBaseNone) {
            prior->RstFlag = kRstNone;
            prior->RstRemTm = 0;
        }
        stopped = stopped || pending;
    }
    // The window's own reset state ends only when the check carried a base for every priority; a
    // partial check settles just the priorities it named.
    if (allBases) {
        win.RstFlag = kRstNone;
        win.RstRemTm = 0;
    }
}

// The reset is wanted again, at one level only: on the window when all priorities had a base,
// otherwise on each priority that had one. The persistent flags are not touched, as nothing was
// confirmed.
void NotReachedReceiver(SND_WIN& win, int winIdx, int priorities, const CHECK_HEAD& chk, bool allBases,
                        std::int32_t timeout) {
    if (DbgHere()) WriteDbgLog(3, kDbgCheck, "OnRcvMsgCheckAck: find chk pkt not reaching dest, SndWinIdx = %d.", winIdx);
    win.NeedAnotherLine = 1;
    for (int p = 0; p < priorities; ++p) {
        PriorityCtl* prior = PriorityCtlRow(winIdx, p);
        if (prior == nullptr || chk.CheckBase[p] == kCheckBaseNone) continue;
        prior->RstFlag = allBases ? kRstNone : kRstWanted;
        prior->RstRemTm = allBases ? -1 : timeout;
    }
    if (allBases) {
        win.RstFlag = kRstWanted;
        win.RstRemTm = timeout;
    }
}

// Unlike ReachedReceiver this ignores the check bases: the window's reset ends at once, and
// priorities are cleared up to and including the first with a pending reset.
void ClusterAnswer(SND_WIN& win, int winIdx, int priorities, const CHECK_HEAD& chk) {
    win.DestIsCluster = 1;
    win.RstFlag = kRstNone;
    win.RstRemTm = 0;
    bool stopped = false;
    for (int p = 0; p < priorities; ++p) {
        const bool pending = ResetStaysPending(winIdx, p, chk);
        PriorityCtl* prior = PriorityCtlRow(winIdx, p);
        if (!stopped && prior != nullptr) {
            prior->RstFlag = kRstNone;
            prior->RstRemTm = -1;
        }
        stopped = stopped || pending;
    }
}

// The slot is given up here, so callers send their reports on the turn first.
void FreeCheckedSlot(SndTurn& turn, int outcome) {
    FreeSndMsgSlot(turn.winIdx, turn.priorIdx, turn.slotIdx);
    EndUnslotted(turn, outcome);
}

// The receiver holds the message up to block `result`: sending resumes
// there, or waits for the last acknowledgement.
void Resume(SndTurn& turn, const MsgPktCtx& ctx, const MSG_CHECK& entry) {
    SndMsg& slot = *turn.slot;
    // The peer's figure is capped at the message's length: Result 7 for a message of 5 blocks
    // counts as 5.
    const std::int32_t result = std::min(entry.Result, slot.BlkNum);
    const std::span<std::uint8_t> stored = SndPktBuf(slot.PktBuf);
    if (stored.size() >= static_cast<std::size_t>(kMsgHeadLen)) {
        UD_HEAD head = HeadOf(stored);
        // The stored packet takes over the answering node, the queue index and the descriptor
        // index from the answer, so later blocks built on it point at the reception the peer
        // already holds.
        std::memcpy(head.RealRcv, ctx.head.RealRcv, sizeof head.RealRcv);
        PutHead(stored, head);
        MSG_PK pk = HostRecordAt<MSG_PK>(stored, kMsgPkOffset);
        pk.RcvQIdx = entry.RcvQIdx;
        pk.RcvMsgDesIdx = entry.RcvMsgDesIdx;
        if (result == 0) pk.MsgReqTime = -1;
        PutHostRecord(stored, kMsgPkOffset, pk);
    }
    // Both counters move to the confirmed block, leaving nothing unacknowledged. With BlkNum 5,
    // Result 3 goes back to kSndSending from there, while Result 5 gives kSndAllSent.
    slot.SndSeq = slot.AckSeq = result;
    slot.ReadSeq = -1;
    const bool more = result < slot.BlkNum;
    slot.CurStatus = more ? kSndSending : kSndAllSent;
    SetSentAll(turn, more ? 0 : 1, "OnCheckComplete");
    slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
    // When no block has arrived the request time is voided in the slot and the descriptor,
    // matching the stored packet above.
    if (result == 0) slot.MsgReqTime = turn.des->MsgReqTime = -1;
}

}  // namespace

// Settles one entry of the answer. A return of 1 means the entry did not match its slot, and the
// caller then drops the rest of the packet.
int OnCheckComplete(MsgPktCtx& ctx, const CHECK_HEAD& chk, const MSG_CHECK& entry) {
    SndTurn turn;
    const bool found = BeginTurn(turn, chk.SndWinIdx) && SetTurnPriority(turn, entry.PriorityIdx) &&
                       SetTurnSlot(turn, entry.SndMsgIdx) && turn.des != nullptr;
    // The slot must still be checking, at the same priority, with the same message and check id. A
    // slot reused since, or one whose check id CheckMsg reset to -1, fails here and stays
    // unchanged.
    if (!found || turn.slot->CurStatus != kSndChecking || turn.slot->PriorityIdx != entry.PriorityIdx ||
        std::memcmp(&turn.des->MsgId, &entry.MsgSingleId, sizeof(ZORMSG_ID)) != 0 ||
        turn.slot->CheckId[0] != chk.CheckId[0] || turn.slot->CheckId[1] != chk.CheckId[1]) {
        LogHere('I', 0);
        WriteSysLog("OnCheckComplete: check ack verify not suc, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d.",
                    chk.SndWinIdx, entry.PriorityIdx, entry.SndMsgIdx);
        return 1;
    }
    SndMsg& slot = *turn.slot;
    slot.NeedCheck = 0;
    switch (entry.Result) {
    case kChkHistoryTooSmall:
        // The receiver's history has no room for this slot index, so the window is clamped first;
        // the message itself then waits for another check, as an unanswered one does.
        ClampSndWin(turn.winIdx, turn.slotIdx, turn.win->SipIndex);
        [[fallthrough]];
    case kChkUnanswered:
        slot.CurStatus = kSndWaitNextCheck;
        slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
        break;
    case kChkReceived:
        ReportSndMsg(kRptRcvOver, turn);
        ReportSndMsg(kRptSndOver, turn);
        FreeCheckedSlot(turn, kSndDelivered);
        break;
    case kChkRcvFailed:
        ReportSndMsg(kRptPeerKernelFail, turn);
        FreeCheckedSlot(turn, kSndGivenUp);
        break;
    case kChkUnknown:
        LogHere('W', 0);
        WriteSysLog("OnCheckComplete: find msg unknown ! SndWinIdx = %d, SndMsgIdx = %d, SentAllFlag = %d.",
                    turn.winIdx, turn.slotIdx, turn.des->Snd.SentAllFlag);
        // Once everything was sent, an unknown message may have been delivered already and a
        // restart could deliver it twice, so it is reported and given up. If blocks were still
        // unsent the receiver cannot have it whole, and restarting is possible.
        if (turn.des->Snd.SentAllFlag != 0) {
            ReportSndMsg(kRptClusRcvEndUnknown, turn);
            FreeCheckedSlot(turn, kSndGivenUp);
            break;
        }
        RestartSndMsg(turn, kSndSending, "OnCheckComplete");
        break;
    case kChkNotReceived:
        RestartSndMsg(turn, kSndSending, "OnCheckComplete");
        break;
    default:
        // A negative code not listed above is treated as not received; only zero or more is a
        // block number that Resume can use.
        if (entry.Result < 0) {
            RestartSndMsg(turn, kSndSending, "OnCheckComplete");
            break;
        }
        Resume(turn, ctx, entry);
        break;
    }
    return 0;
}

void OnRcvMsgCheckAck(MsgPktCtx& ctx) {
    const CHECK_HEAD chk = HostRecordAt<CHECK_HEAD>(ctx.pkt, kCheckHeadOffset);
    SND_WIN* win = SndWinRow(chk.SndWinIdx);
    // The window's check id must match before anything changes, so an answer to an earlier check
    // leaves the current wait in place.
    if (win == nullptr || win->CheckId[0] != chk.CheckId[0] || win->CheckId[1] != chk.CheckId[1]) {
        ErrHere(-1);
        WriteSysLog("OnRcvMsgCheckAck: verify fail, SndWinIdx = %d, CheckId = <%d,%d>.", chk.SndWinIdx, chk.CheckId[0],
                    chk.CheckId[1]);
        return;
    }
    win->WaitCheckAck = 0;
    const SendQueueRecord& que = View().Msg.SendQueue[chk.SndWinIdx];
    const int priorities = std::clamp(que.PriorNum, 0, kPriorityRowsPerQueue);
    // Starting from priorities > 0 keeps a queue without priorities from counting as fully
    // covered, which would change the window's reset state on no evidence.
    bool allBases = priorities > 0;
    for (int p = 0; p < priorities; ++p) allBases = allBases && chk.CheckBase[p] != kCheckBaseNone;
    if (ctx.head.ClusterFlag != 0)
        ClusterAnswer(*win, chk.SndWinIdx, priorities, chk);
    else if (ctx.head.AckCode == 0)
        ReachedReceiver(*win, chk.SndWinIdx, priorities, chk, allBases);
    else
        NotReachedReceiver(*win, chk.SndWinIdx, priorities, chk, allBases, que.QueSndBlkTimeout);

    // The stated length is bounded by the bytes at hand, and the loop reads whole entries only; a
    // partial one at the end is ignored.
    const int len = std::min<int>(ctx.head.PktLen, static_cast<int>(ctx.pkt.size()));
    for (int at = kCheckEntriesOffset; at + kCheckEntrySize <= len; at += kCheckEntrySize)
        if (OnCheckComplete(ctx, chk, HostRecordAt<MSG_CHECK>(ctx.pkt, static_cast<std::size_t>(at))) != 0) break;
    ReturnWhatThePeerLacks(chk.SndWinIdx);
}
