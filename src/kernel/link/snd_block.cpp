// Sending a slot's blocks one by one, with every budget checked after each
// block: the line's packets per pass, its send buffer, a routed window's
// unacknowledged blocks and the priority's share.
#include <algorithm>
#include <ctime>

#include "kernel/kernel_trace.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_slot_report.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

void TraceSlot(const SndTurn& turn, const char* what) {
    if (DbgHere())
        WriteDbgLog(4, kDbgSlot, "%s, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d, SndSeq = %d, BlkNum = %d.",
                    what, turn.winIdx, turn.priorIdx, turn.slotIdx, turn.slot->SndSeq, turn.slot->BlkNum);
}

// The window's turn ends here; the next one resumes at this priority.
void EndWindowTurn(SndTurn& turn) {
    turn.win->CurSndType = 0;
    turn.win->CurSndPriorityIndex = turn.priorIdx;
    turn.status = TurnStatus::WinOver;
}

// A message whose block could not be read ends as failed, and the receiver
// is asked to give up what it holds of the priority.
void EndFailedMsg(SndTurn& turn, const ReportCode& code) {
    // The report goes out while the turn still has its slot. The slot is then freed before it is
    // known whether the end can be stored; EndUnslotted covers that case by marking the priority.
    SetPriorityRst(turn.winIdx, turn.priorIdx);
    SetResetRcvStatusFlag(turn.winIdx, turn.priorIdx, 1);
    ReportSndMsg(code, turn);
    FreeSndMsgSlot(turn.winIdx, turn.priorIdx, turn.slotIdx);
    EndUnslotted(turn, kSndGivenUp);
    turn.prior->CurSndMsgIndex = kNoLink;
}

// The last block went out: the message waits for its acknowledgements, and
// the first time this happens it gets one block time-out more to live.
void AllBlocksSent(SndTurn& turn) {
    TraceSlot(turn, "TrySndBlkOfMsg: zo_send suc, find msg have sent all blk, waiting ack");
    turn.slot->CurStatus = kSndAllSent;
    MsgDes& des = *turn.des;
    // Resending the last block brings the message here again, and the flag keeps its life from
    // growing each time: with Expire 100 and a time-out of 30 it becomes 130 once and stays there.
    if (des.Snd.SentAllFlag != 0) return;
    // A zero or negative Expire means the message does not expire.
    if (des.Expire > 0) des.Expire += turn.que->QueSndBlkTimeout;
    des.Snd.SentAllFlag = 1;
    if (turn.win->DestIsCluster == 0) return;
    SemHold lock(kSemSndQue);
    // Only save mode 1 has a descriptor file to update; otherwise -1 is passed. A failure is
    // logged and the message still waits for its acknowledgements.
    const int fd = turn.que->QueSaveMode == 1 ? QueDesFd(QueSide::Snd, turn.winIdx) : -1;
    if (SetStatus(fd, &des, turn.desIdx, -1) != 0) {
        ErrHere(-1);
        WriteSysLog("TrySndBlkOfMsg: SetStatus error, SndWinIdx = %d, MsgDesIdx = %d.", turn.winIdx, turn.desIdx);
    }
}

}  // namespace

// Ends a message that no longer has a slot. True when the end was stored; otherwise the priority
// is marked, since no slot is left whose time-out could bring the end about again.
bool EndUnslotted(SndTurn& turn, int outcome) {
    if (EndReportedSndMsg(turn, outcome)) return true;
    MarkUnslottedSending(turn.winIdx, turn.priorIdx);
    return false;
}

void CheckSndMsgValid(SndTurn& turn) {
    const SndMsg& slot = *turn.slot;
    // A pending check outranks CurStatus: even a slot in the sending state stops its priority
    // here. A slot with all blocks sent ends only the message's turn.
    if (slot.NeedCheck != 0) {
        TraceSlot(turn, "CheckSndMsgValid: find msg need check");
        turn.status = TurnStatus::PriorDone;
        return;
    }
    switch (slot.CurStatus) {
    case kSndSending: turn.status = TurnStatus::MsgGo; break;
    case kSndAllSent: turn.status = TurnStatus::MsgDone; break;
    default: turn.status = TurnStatus::PriorDone; break;
    }
}

void SearchInSndMsg(SndTurn& turn) {
    if (turn.des == nullptr) {
        turn.status = TurnStatus::MsgDone;
        return;
    }
    UD_HEAD head = HeadOf(turn.pkt);
    head.ClusterFlag = static_cast<std::uint8_t>(turn.win->DestIsCluster);
    PutHead(turn.pkt, head);
    CheckSndMsgValid(turn);
    if (turn.status != TurnStatus::MsgGo) return;
    // Set before the first block is tried, so it stays true even if the line turns out to be busy.
    turn.sent = true;
    while (turn.status == TurnStatus::MsgGo) {
        if (GetNextBlkOfMsg(turn) != 0) {
            ErrHere(-1);
            WriteSysLog("SearchInSndMsg: GetNextBlkOfMsg error, SndWinIdx = %d, PriorityIdx = %d, SndMsgIdx = %d.",
                        turn.winIdx, turn.priorIdx, turn.slotIdx);
            EndFailedMsg(turn, kRptGetNextBlkError);
            turn.status = TurnStatus::PriorDone;
            return;
        }
        // A first block whose request could not be stored waits in its slot.
        if (TrySndBlkOfMsg(turn) != 0) return;
    }
}

// Returns -1 only when the request id could not be made; nothing was sent then and turn.status is
// still MsgGo, so the caller has to leave its loop by the result. Every other outcome returns 0
// and tells the caller through turn.status how to go on.
int TrySndBlkOfMsg(SndTurn& turn) {
    SndMsg& slot = *turn.slot;
    if (HostRecordAt<MSG_PK>(turn.pkt, kMsgPkOffset).Seq == 0) {
        UD_HEAD head = HeadOf(turn.pkt);
        // TakeSndBlkAckPkt copies the receiver's RealRcv into the stored block, so block 0 is
        // blanked before each sending. Expiry is likewise worked out anew from the current time.
        std::fill(std::begin(head.RealRcv), std::end(head.RealRcv), '\0');
        PutHead(turn.pkt, head);
        ZORMSG_INFO info = HostRecordAt<ZORMSG_INFO>(turn.pkt, kBlock0InfoOffset);
        info.Expiry = LifeToPass(turn.des->Expire, turn.des->BegTime, static_cast<std::int32_t>(std::time(nullptr)));
        PutHostRecord(turn.pkt, kBlock0InfoOffset, info);
        // A resent block 0 keeps the request id and verify id it already has; only missing ones
        // are made. A new verify id goes into the packet, the slot and the priority together, so
        // that the next message counts on from it.
        if (slot.MsgReqTime < 1 && GenerateMsgReqId(turn) != 0) return -1;
        if (slot.MsgReqVerifyId < 0) {
            MSG_PK pk = HostRecordAt<MSG_PK>(turn.pkt, kMsgPkOffset);
            pk.MsgReqVerifyId = slot.MsgReqVerifyId = turn.prior->LastMsgReqVerifyId =
                NextMsgReqVerifyId(turn.prior->LastMsgReqVerifyId);
            PutHostRecord(turn.pkt, kMsgPkOffset, pk);
        }
    }
    const int length = HeadOf(turn.pkt).PktLen;
    // Only PktLen bytes of the buffer go out, so PktLen must not exceed the size of turn.pkt.
    const int sent = zo_send(turn.sipIdx, turn.pkt.first(static_cast<std::size_t>(length)));
    // Neither a failed nor a busy send advances SndSeq or any count, so the same block is still
    // the next one to send. A failure also takes the line away from the turn.
    if (sent == kSendFailed) {
        ErrHere(-1);
        WriteSysLog("TrySndBlkOfMsg : zo_send error, SipIdx = %d, SndWinIdx = %d, SndMsgIdx = %d.", turn.sipIdx,
                    turn.winIdx, turn.slotIdx);
        turn.sipIdx = kNoLink;
        EndWindowTurn(turn);
        return 0;
    }
    if (sent == kSendBusy) {
        TraceSlot(turn, "TrySndBlkOfMsg: zo_send find line busy");
        EndWindowTurn(turn);
        return 0;
    }
    ++turn.sip->BlockNumSent;
    // Only routed windows count unacknowledged blocks; TakeSndBlkAck takes them off under the same
    // condition.
    if (turn.win->DirectFlag == 0) ++turn.win->NumOfNotAck;
    ++turn.prior->BlockNumSent;
    slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
    // SndSeq is the next block to send. With BlkNum 3, sending block 2 raises it to 3 and the
    // message is complete. This must come before the check below, which reads the CurStatus set
    // here.
    if (++slot.SndSeq >= slot.BlkNum) AllBlocksSent(turn);
    CheckValidAfterSndBlkOfMsg(turn);
    return 0;
}

// Limits that end the window's turn are tested before the priority's share. If both are reached at
// once, the window stops and the priority's BlockNumSent is not cleared here.
void CheckValidAfterSndBlkOfMsg(SndTurn& turn) {
    // A line limit of 0 or less acts as 1.
    if (turn.sip->BlockNumSent >= std::max(turn.sip->MaxSndBlockNum, 1)) {
        TraceSlot(turn, "CheckValidAfterSndBlkOfMsg: find msg sent blk num up to the line limit per time");
        EndWindowTurn(turn);
        return;
    }
    if (JudgeSndBuf(turn.sipIdx) != 0) {
        TraceSlot(turn, "CheckValidAfterSndBlkOfMsg: find msg using line is busy");
        EndWindowTurn(turn);
        return;
    }
    // Direct windows have no such limit. CurSndType and CurSndPriorityIndex stay as they are here,
    // unlike in EndWindowTurn.
    if (turn.win->DirectFlag == 0 && turn.win->NumOfNotAck >= turn.que->QueSndBlkNum) {
        TraceSlot(turn, "CheckValidAfterSndBlkOfMsg: find snd win up to the winlen limit");
        turn.status = TurnStatus::WinOver;
        return;
    }
    if (turn.prior->BlockNumSent >= turn.priorBudget) {
        TraceSlot(turn, "CheckValidAfterSndBlkOfMsg: find msg sent num up to the priority limit per time");
        // The share is used up, so the count starts from 0 for the priority's next turn.
        turn.prior->BlockNumSent = 0;
        turn.status = TurnStatus::PriorDone;
        return;
    }
    if (turn.slot->CurStatus != kSndSending) {
        TraceSlot(turn, "CheckValidAfterSndBlkOfMsg: find msg is not permit snding");
        turn.status = TurnStatus::MsgDone;
        return;
    }
    turn.status = TurnStatus::MsgGo;
}
