// Sending queued system and routed packets within the scheduler's turns: a
// window's check packets before its messages, and each adjacent node's
// default queue (its system packets, then at most its share of routed
// packets per round). A sent packet leaves its queue at once; a busy line
// ends the turn and keeps the packet.
#include <algorithm>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_turn.h"
#include "kernel/link/sys_queue.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

bool LineBudgetUsed(const SIP& sip) { return sip.BlockNumSent >= std::max(sip.MaxSndBlockNum, 1); }

// Whether slot is on the queue (a remembered position may have been freed).
bool IsQueued(const SysSlots& q, int slot) {
    for (int s = q.queued->Head, n = 0; s >= 0 && n < q.queued->Limit; ++n) {
        if (s == slot) return true;
        const SndSys* row = q.At(s);
        if (row == nullptr) return false;
        s = row->Next;
    }
    return false;
}

// A queued system packet: its own length of its slot's buffer.
std::span<const std::uint8_t> SysPacket(const SysSlots& q, int slot) {
    const std::span<const std::uint8_t> buf = q.Buf(slot);
    const int length = std::clamp<int>(HeadOf(buf).PktLen, kMinPktLen, static_cast<int>(buf.size()));
    return buf.first(static_cast<std::size_t>(length));
}

void CheckSysValid(SndTurn& turn) { turn.status = TurnStatus::PartGo; }

void CheckValidAfterSndBlkOfSys(SndTurn& turn) {
    if (LineBudgetUsed(*turn.sip) || JudgeSndBuf(turn.sipIdx) != 0) {
        turn.status = TurnStatus::WinOver;
        return;
    }
    const std::int32_t budget = std::max(turn.que->Reserved140, 1);
    if (turn.win->SysSent >= budget) {
        turn.win->SysSent = 0;
        turn.status = TurnStatus::PartOver;
    }
}

void TrySndBlkOfSys(SndTurn& turn, const SysSlots& q, int slot) {
    const char* dest = turn.que->QueDestNode;
    const int sent = zo_send(turn.sipIdx, SysPacket(q, slot));
    if (sent == kSendFailed) {
        ErrHere(-1);
        WriteSysLog("TrySndBlkOfSys : zo_send error SipIdx = %d,PeerName = %s,SndWinIdx = %d,Dest = %s.",
                    turn.sipIdx, PeerOf(*turn.sip), turn.winIdx, dest);
        // The line's loss already emptied the window's system queue.
        turn.sipIdx = kNoLink;
        turn.win->CurSysIdx = kNoLink;
        turn.status = TurnStatus::WinOver;
        return;
    }
    if (sent == kSendBusy) {
        if (DbgHere())
            WriteDbgLog(4, kDbgSys, "TrySndBlkOfSys : zo_send fine line busy, SipIdx = %d,PeerName = %s,SndWinIdx = "
                        "%d,Dest = %s.", turn.sipIdx, PeerOf(*turn.sip), turn.winIdx, dest);
        turn.win->CurSysIdx = slot;
        turn.status = TurnStatus::WinOver;
        return;
    }
    ++turn.sip->BlockNumSent;
    ++turn.win->SysSent;
    turn.win->CurSysIdx = kNoLink;
    FreeSysSlot(q, slot);
    CheckValidAfterSndBlkOfSys(turn);
}

enum class QueueTurn { GoOn, Stop };

// Sends one packet of a default queue: true when the line took it. A send
// error or a busy line ends the queue's turn in this pass (the texts name
// the line's index and peer).
bool SendFromDefaultQue(DefaultQue& dq, int sipIdx, const SIP& sip, std::span<const std::uint8_t> bytes, int whole,
                        const char* errorText, const char* busyText) {
    const int sent = zo_send(sipIdx, bytes, whole);
    if (sent == kSendTaken) return true;
    if (sent == kSendFailed) {
        ErrHere(-1);
        WriteSysLog(errorText, sipIdx, PeerOf(sip));
    } else if (DbgHere()) {
        WriteDbgLog(4, kDbgSys, busyText, sipIdx, PeerOf(sip));
    }
    dq.TurnFlag = 0;
    return false;
}

QueueTurn TrySndDefaultSys(DefaultQue& dq, int sipIdx, SIP& sip, const SysSlots& q, int slot) {
    if (!SendFromDefaultQue(dq, sipIdx, sip, SysPacket(q, slot), 1,
                            "TrySndDefaultSys: zo_send error, SipIdx = %d,PeerName = %s. ",
                            "TrySndBlkOfSys: zo_send fine line busy, SipIdx = %d,PeerName = %s."))
        return QueueTurn::Stop;
    ++sip.BlockNumSent;
    FreeSysSlot(q, slot);
    if (!LineBudgetUsed(sip)) return QueueTurn::GoOn;
    dq.TurnFlag = 0;
    return QueueTurn::Stop;
}

QueueTurn TrySndDefaultRouted(DefaultQue& dq, int sipIdx, SIP& sip, const RoutedSlots& q, int slot) {
    const SndRouted& row = *q.At(slot);
    const std::span<const std::uint8_t> buf = q.Buf(slot);
    const auto length = static_cast<std::size_t>(std::clamp<int>(row.DataLen, 0, static_cast<int>(buf.size())));
    if (!SendFromDefaultQue(dq, sipIdx, sip, buf.first(length), row.BeginFlag,
                            "TrySndDefaultRouted: zo_send error, SipIdx = %d, PeerName = [%s].",
                            "TrySndDefaultRouted: zo_send find line is busy, SipIdx = %d, PeerName = [%s]."))
        return QueueTurn::Stop;
    ++sip.BlockNumSent;
    ++dq.RoutedCount;
    FreeRoutedSlot(q, slot);
    if (LineBudgetUsed(sip)) {
        dq.TurnFlag = 0;
        dq.RoutedCount = 0;
        return QueueTurn::Stop;
    }
    if (dq.RoutedCount < std::max(dq.SndRoutedQuotiety, 1)) return QueueTurn::GoOn;
    dq.RoutedCount = 0;
    return QueueTurn::Stop;
}

// The line of default queue d in state 2 or 7, or -2.
int DefaultQueLine(int d) {
    const ANP* anp = AnpRow(d);
    const SIP* sip = anp != nullptr && anp->index >= 1 ? SipRow(anp->index) : nullptr;
    if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return kNoLink;
    return anp->index;
}

}  // namespace

void SearchInSndSys(SndTurn& turn) {
    CheckSysValid(turn);
    const SysSlots q = WinSysSlots(turn.winIdx);
    if (q.rows == nullptr) return;
    const int count = q.queued->Num;
    int slot = IsQueued(q, turn.win->CurSysIdx) ? turn.win->CurSysIdx : q.queued->Head;
    for (int n = 0; n < count && slot >= 0 && turn.status >= TurnStatus::PartGo; ++n) {
        const SndSys* row = q.At(slot);
        if (row == nullptr) return;
        const int next = row->Next >= 0 ? row->Next : q.queued->Head;
        turn.sent = true;
        TrySndBlkOfSys(turn, q, slot);
        slot = next == slot ? q.queued->Head : next;
    }
}

void TrySndDefaultQue(int d) {
    DefaultQue* dq = DefaultQueRow(d);
    if (dq == nullptr) return;
    const int sipIdx = DefaultQueLine(d);
    if (sipIdx < 0) {
        dq->TurnFlag = 0;
        return;
    }
    SIP& sip = *SipRow(sipIdx);
    const SysSlots sys = DefaultSysSlots(d);
    for (int n = 0; sys.rows != nullptr && n < sys.queued->Limit; ++n) {
        const int slot = sys.queued->Head;
        if (slot < 0) break;
        if (TrySndDefaultSys(*dq, sipIdx, sip, sys, slot) == QueueTurn::Stop) return;
    }
    const RoutedSlots routed = DefaultRoutedSlots(d);
    for (int n = 0; routed.rows != nullptr && n < routed.queued->Limit; ++n) {
        const int slot = routed.queued->Head;
        if (slot < 0) break;
        if (TrySndDefaultRouted(*dq, sipIdx, sip, routed, slot) == QueueTurn::Stop) return;
    }
    dq->TurnFlag = 0;
}
