// One scheduling pass: rounds of turns over the windows that hold messages
// and the adjacent nodes' default queues until a round sends nothing more.
// Each line carries at most its MaxSndBlockNum packets per pass; within a
// window the priorities take turns, each up to its PriorSndBlkNum blocks.
#include <algorithm>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_turn.h"
#include "kernel/link/sys_queue.h"
#include "kernel/records/syspkt_records.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Loads that may fail in one priority's turn before it gives up.
constexpr int kLoadFailLimit = 3;

void TraceLineLimit(const SndTurn& turn, const char* what) {
    if (!DbgHere()) return;
    WriteDbgLog(4, kDbgSched,
                "CheckSndWinValid find %s,SndWinIdx = %d, Dest = [%s], DestType = %d, NowRouteIdx = %d, LineId = "
                "%d, PeerName = [%s], stats = %d. ",
                what, turn.winIdx, turn.que->QueDestNode, turn.win->DestType, turn.win->NowRouteIdx, turn.sipIdx,
                PeerOf(*turn.sip), turn.sip->stats);
}

// A window re-admitted to a line: its messages in flight must be checked
// before any of them is sent again.
void CheckMsgsInSndWin(SndTurn& turn) {
    turn.win->WaitCheckAck = 0;
    const int priorities = std::clamp(turn.que->PriorNum, 0, kPriorityRowsPerQueue);
    for (int p = 0; p < priorities; ++p) {
        PriorityCtl* prior = PriorityCtlRow(turn.winIdx, p);
        if (prior == nullptr) continue;
        CheckMsgsInPriority(turn.winIdx, *prior);
    }
}

}  // namespace

// Bounds are checked twice: desIdx against the queue's own records, so that a wrong index cannot
// reach another queue's descriptors, and the resulting row against the whole table. Null for
// anything out of range.
MsgDes* SndDesRow(int sndQIdx, int desIdx) {
    const MsgShmView& m = View().Msg;
    if (m.Head == nullptr || m.SndQ == nullptr || m.SendQueue == nullptr || m.SndMsgDes == nullptr ||
        sndQIdx < 0 || sndQIdx >= m.Head->SndQueNum || desIdx < 0 || desIdx >= m.SendQueue[sndQIdx].QueRecordNum)
        return nullptr;
    const std::int64_t row = std::int64_t{m.SndQ[sndQIdx].MsgDesPtr} + desIdx;
    return row >= 0 && row < m.Head->SndMsgDesNum ? m.SndMsgDes + row : nullptr;
}

bool BeginTurn(SndTurn& turn, int winIdx) {
    turn = SndTurn{};
    turn.win = SndWinRow(winIdx);
    if (turn.win == nullptr) return false;
    turn.winIdx = winIdx;
    turn.que = &View().Msg.SendQueue[winIdx];
    return true;
}

bool SetTurnPriority(SndTurn& turn, int priorIdx) {
    const MsgShmView& m = View().Msg;
    turn.prior = PriorityCtlRow(turn.winIdx, priorIdx);
    const std::int64_t row = std::int64_t{turn.que->PriorIndex} + priorIdx;
    if (turn.prior == nullptr || m.Prior == nullptr || row < 0 ||
        row >= std::int64_t{m.Head->SndQueNum} * kPriorityRowsPerQueue)
        return false;
    turn.priorIdx = priorIdx;
    // At least 1: with a budget of 0 CheckPriorityCtlValid would yield at each turn and the
    // priority would never send.
    turn.priorBudget = std::max(m.Prior[row].PriorSndBlkNum, 1);
    return true;
}

// Sets slot and slotIdx before it looks at the buffer, so that after a false LoadFailed can still
// return the slot to the free list. True promises a buffer but not a descriptor: turn.des is null
// when MsgIndexInSndQ has no row.
bool SetTurnSlot(SndTurn& turn, int slotIdx) {
    turn.slot = SndMsgRow(turn.winIdx, slotIdx);
    if (turn.slot == nullptr) return false;
    turn.slotIdx = slotIdx;
    turn.pkt = SndPktBuf(turn.slot->PktBuf);
    turn.desIdx = turn.slot->MsgIndexInSndQ;
    turn.des = SndDesRow(turn.winIdx, turn.desIdx);
    return !turn.pkt.empty();
}

// TurnFlag 1 means that a window or default queue still takes part in this pass. A window whose
// turn gets nothing done loses the flag, and the pass ends with the first round in which no window
// or default queue makes progress.
void zor_send() {
    const MsgShmView& m = View().Msg;
    if (m.Head == nullptr || m.SndWin == nullptr || m.ActiveSndWin == nullptr || View().Krnl.Head == nullptr) return;
    for (int i = 1; i < LineCount(); ++i) SipRow(i)->BlockNumSent = 0;
    auto* windows = reinterpret_cast<SND_WIN*>(m.SndWin);
    for (int w = 0; w < m.Head->SndQueNum; ++w) windows[w].TurnFlag = 1;
    const int defaultQues = DefaultQueCount();
    for (int d = 1; d <= defaultQues; ++d) DefaultQueRow(d)->TurnFlag = 1;

    for (bool progress = true; progress;) {
        progress = false;
        const LinkHead& list = *m.ActiveSndWin;
        // The next window is read first: a turn may end the window's last
        // message and take the window off the list.
        for (int w = list.Head, n = 0; w >= 0 && w < m.Head->SndQueNum && n < list.Limit; ++n) {
            const int next = windows[w].Next;
            if (windows[w].TurnFlag == 1) {
                SndTurn turn;
                if (BeginTurn(turn, w) && TrySndWin(turn) >= static_cast<int>(TurnStatus::WinGo))
                    progress = true;
                else
                    windows[w].TurnFlag = 0;
            }
            w = next;
        }
        for (int d = 1; d <= defaultQues; ++d) {
            if (DefaultQueRow(d)->TurnFlag != 1) continue;
            TrySndDefaultQue(d);
            if (DefaultQueRow(d)->TurnFlag == 1) progress = true;
        }
    }
}

// A turn asks first whether the line can take a packet, then offers system packets, then message
// blocks. By the result zor_send decides whether the window gets another turn, so one that neither
// sent nor yielded must end as WinOver, or the pass could go round for ever.
int TrySndWin(SndTurn& turn) {
    CheckSndWinValid(turn);
    if (turn.status != TurnStatus::WinGo) return static_cast<int>(turn.status);
    turn.sent = false;
    turn.yielded = false;
    SearchInSndSys(turn);
    if (turn.status > TurnStatus::WinOver) SearchInSndWin(turn);
    // A priority that yielded starts afresh at its next turn, in this pass:
    // one whose budget ran out as the line's did in the last pass must not
    // leave the window idle for this one.
    if (turn.status > TurnStatus::WinOver && !turn.sent && !turn.yielded) turn.status = TurnStatus::WinOver;
    return static_cast<int>(turn.status);
}

void CheckSndWinValid(SndTurn& turn) {
    SND_WIN& win = *turn.win;
    const int changed = SndWinCheckLine(win, turn.winIdx);
    // Read only after SndWinCheckLine, which may have changed the window's line.
    turn.sipIdx = win.SipIndex;
    turn.sip = win.SipIndex >= 0 ? SipRow(win.SipIndex) : nullptr;
    if (turn.sip == nullptr) {
        turn.status = TurnStatus::WinOver;
        return;
    }
    // After a change of line the count of unacknowledged blocks starts again and the window is
    // suspended with a reset wanted. CheckMsgsValid then holds back message blocks, while the turn
    // goes on and SearchInSndSys may still send.
    if (changed != 0) {
        FitSndWinToLine(turn.winIdx, turn.sipIdx);
        win.NumOfNotAck = 0;
        CheckMsgsInSndWin(turn);
        win.RstFlag = kRstWanted;
        win.RstRemTm = 0;
        win.CheckId[0] = 0;
        win.WaitCheckAck = 0;
        win.SuspendFlag = 1;
    }
    // A limit below 1 counts as 1, so that the line is not shut for good.
    if (turn.sip->BlockNumSent >= std::max(turn.sip->MaxSndBlockNum, 1)) {
        TraceLineLimit(turn, "sip block num limit pertime exceed");
        turn.status = TurnStatus::WinOver;
        return;
    }
    if (JudgeSndBuf(turn.sipIdx) != 0) {
        TraceLineLimit(turn, "line have no snd buf");
        turn.status = TurnStatus::WinOver;
        return;
    }
    turn.status = TurnStatus::WinGo;
}

void CheckMsgsValid(SndTurn& turn) {
    const SND_WIN& win = *turn.win;
    if (win.SuspendFlag != 0) {
        if (DbgHere())
            WriteDbgLog(4, kDbgSched, "CheckMsgsValid find snd win suspended,SipIdx = %d,PeerName = [%s],SndWinIdx = "
                        "%d,Dest = [%s].", turn.sipIdx, PeerOf(*turn.sip), turn.winIdx, turn.que->QueDestNode);
        turn.status = TurnStatus::WinOver;
        return;
    }
    // With QueSndBlkNum 8, 7 unacknowledged blocks let another go and 8 stop the messages. A
    // window with DirectFlag set has no such limit here.
    if (win.DirectFlag == 0 && win.NumOfNotAck >= turn.que->QueSndBlkNum) {
        if (DbgHere())
            WriteDbgLog(4, kDbgSched, "CheckMsgsValid find dest is not direct,and winlen limit exceed, SndWinIdx = "
                        "%d, NumOfNotAck = %d, QueSndBlkNum = %d.", turn.winIdx, win.NumOfNotAck,
                        turn.que->QueSndBlkNum);
        turn.status = TurnStatus::PartOver;
        return;
    }
    turn.status = TurnStatus::PartGo;
}

void SearchInSndWin(SndTurn& turn) {
    CheckMsgsValid(turn);
    if (turn.status != TurnStatus::PartGo) return;
    const int priorities = std::clamp(turn.que->PriorNum, 0, kPriorityRowsPerQueue);
    if (turn.win->CurSndPriorityIndex < 0 || turn.win->CurSndPriorityIndex >= priorities)
        turn.win->CurSndPriorityIndex = 0;
    // Starting at CurSndPriorityIndex lets the priorities share the line: with 4 of them and index
    // 2 the order is 2, 3, 0, 1.
    const int start = turn.win->CurSndPriorityIndex;
    for (int k = 0; k < priorities && turn.status >= TurnStatus::PartGo; ++k) {
        if (!SetTurnPriority(turn, (start + k) % priorities)) continue;
        SearchInPriority(turn);
    }
}

// With a budget of 3, counts 0, 1 and 2 let the priority go on; at 3 the count returns to 0 and
// yielded is set, which keeps the window in the pass. A suspended priority also has its count
// cleared, and so resumes with a full budget.
void CheckPriorityCtlValid(SndTurn& turn) {
    PriorityCtl& prior = *turn.prior;
    if (prior.SuspendFlag != 0) {
        prior.BlockNumSent = 0;
        if (DbgHere())
            WriteDbgLog(4, kDbgSched, "CheckPriorityCtlValid find priority suspended,SipIdx = %d,PeerName = [%s],"
                        "SndWinIdx = %d,SndQName = [%s], PriorityIdx = %d.", turn.sipIdx, PeerOf(*turn.sip),
                        turn.winIdx, turn.que->QueSndName, turn.priorIdx);
        turn.status = TurnStatus::PriorDone;
        return;
    }
    if (prior.BlockNumSent < turn.priorBudget) {
        turn.status = TurnStatus::PriorGo;
        return;
    }
    // The priority used its budget and yields; it starts afresh next time.
    prior.BlockNumSent = 0;
    turn.yielded = true;
    turn.status = TurnStatus::PriorDone;
}

// Messages in flight go before new ones: a message is loaded only if they leave the status at
// PriorGo or above, and it is then sent from in the same turn.
void SearchInPriority(SndTurn& turn) {
    CheckPriorityCtlValid(turn);
    if (turn.status != TurnStatus::PriorGo) return;
    ForEachInFlight(turn.winIdx, *turn.prior, [&](int s, SndMsg&) {
        // A slot without a buffer is passed over.
        if (SetTurnSlot(turn, s)) SearchInSndMsg(turn);
        return turn.status >= TurnStatus::PriorGo;
    });
    // The count covers the whole turn and a good load does not reset it, so the third failure ends
    // the turn even with good loads in between.
    for (int failures = 0; turn.status >= TurnStatus::PriorGo;) {
        // Comes before LoadMsgFromSndQ so that a message already marked as being sent, but without
        // a slot, goes ahead of those still waiting.
        if (LoadUnslottedSending(turn)) return;
        LoadMsgFromSndQ(turn, 0);
        if (turn.status == TurnStatus::MsgDone) {
            if (++failures < kLoadFailLimit) continue;
            ErrHere(-1);
            WriteSysLog("SearchInPriority: find load msg error up to the limit, SndWinIdx = %d, Priorityidx = %d.",
                        turn.winIdx, turn.priorIdx);
            turn.status = TurnStatus::PriorDone;
            return;
        }
        if (turn.status < TurnStatus::PriorGo) return;
        SearchInSndMsg(turn);
    }
}
