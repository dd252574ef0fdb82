// The sender's side of an acknowledgement: an accepted block advances or
// completes the message in its send slot; a refusal fails the message
// (unrecoverable codes) or hands it to the check round (recoverable ones),
// with the requests sent behind it, which the receiver dropped, after a
// short pause; a refused cluster request starts the message again.
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_held.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_slot_report.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

// The signs follow ToAckCode: codes after which the sender may try again arrive positive, as 22
// and 4011 do, and the others negative, so -3 and -7 are met only in Unrecoverable.
constexpr std::int16_t kAckUnreachable = 22;
constexpr std::int16_t kAckClusterBusy = 4011;
constexpr std::int16_t kAckLogFlag = -3;
constexpr std::int16_t kAckRcvqUnknown = -7;

// The order matters: the report is made from the turn while its slot still holds the message, and
// the slot is freed only once its unacknowledged blocks have been dropped.
void Unrecoverable(SndTurn& turn, const MsgPktCtx& ctx) {
    ErrHere(kErrUnrecoverable);
    WriteSysLog("OnRcvMsgDataAck:msg unrecovable error, AckCode = %d, SndWinIdx = %d, SndMsgIdx = %d, Seq = %d, "
                "MsgId = <%d,%d,%d>.", ctx.head.AckCode, turn.winIdx, turn.slotIdx, ctx.pk.Seq,
                ctx.pk.MsgSingleId.time, ctx.pk.MsgSingleId.id, ctx.pk.MsgSingleId.rgsLoc);
    // Two refusals have a report code of their own; another negative code, say -1, is reported as
    // kRptPeerKernelFail.
    const ReportCode& code = ctx.head.AckCode == kAckLogFlag        ? kRptLogFlagMismatch
                             : ctx.head.AckCode == kAckRcvqUnknown ? kRptRcvQNotFound
                                                                   : kRptPeerKernelFail;
    ReportSndMsg(code, turn);
    DropUnackedBlocks(*turn.win, *turn.slot);
    SetPriorityRst(turn.winIdx, turn.priorIdx);
    FreeSndMsgSlot(turn.winIdx, turn.priorIdx, turn.slotIdx);
    EndUnslotted(turn, kSndGivenUp);
}

}  // namespace

// Clears the descriptor's SentAllFlag (or sets it), rewriting its record for
// a cluster window, whose messages survive a restart by that flag.
void SetSentAll(SndTurn& turn, std::int32_t value, const char* who) {
    MsgDes& des = *turn.des;
    // An unchanged flag costs neither the lock nor a write.
    if (des.Snd.SentAllFlag == value) return;
    des.Snd.SentAllFlag = value;
    if (turn.win->DestIsCluster == 0) return;
    SemHold lock(kSemSndQue);
    // A queue whose QueSaveMode is not 1 passes -1 in place of a descriptor file.
    const int fd = turn.que->QueSaveMode == 1 ? QueDesFd(QueSide::Snd, turn.winIdx) : -1;
    // A failure here is only logged: the flag in memory keeps its new value.
    if (SetStatus(fd, &des, turn.desIdx, -1) != 0) {
        ErrHere(-1);
        WriteSysLog("%s: SetStatus error, SndWinIdx = %d, MsgDesIdx = %d.", who, turn.winIdx, turn.desIdx);
    }
}

// The slot starts the message again from block 0 under a new request.
void RestartSndMsg(SndTurn& turn, std::int32_t status, const char* who) {
    SndMsg& slot = *turn.slot;
    slot.ReadSeq = -1;
    slot.SndSeq = 0;
    slot.AckSeq = 0;
    slot.CurStatus = status;
    slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
    // The request time is reset in three places, the slot, the descriptor and the MSG_PK of the
    // stored packet, so that none still carries the old request's time.
    slot.MsgReqTime = -1;
    turn.des->MsgReqTime = -1;
    const std::span<std::uint8_t> stored = SndPktBuf(slot.PktBuf);
    if (stored.size() >= static_cast<std::size_t>(kMsgHeadLen)) {
        // pk is a copy, so the change counts only once it is put back.
        MSG_PK pk = HostRecordAt<MSG_PK>(stored, kMsgPkOffset);
        pk.MsgReqTime = -1;
        PutHostRecord(stored, kMsgPkOffset, pk);
    }
    SetSentAll(turn, 0, who);
}

void OnRcvMsgDataAck(MsgPktCtx& ctx) {
    SndTurn turn;
    // Each step relies on the one before: the slot's PriorityIdx can be read only after
    // SetTurnSlot has succeeded.
    const bool found = BeginTurn(turn, ctx.pk.SndWinIdx) && SetTurnSlot(turn, ctx.pk.SndMsgIdx) &&
                       turn.des != nullptr && SetTurnPriority(turn, turn.slot->PriorityIdx);
    // The indexes come from the packet, and the slot may hold another message by now, so the
    // message id must match too.
    const bool valid = found && std::memcmp(&turn.des->MsgId, &ctx.pk.MsgSingleId, sizeof(ZORMSG_ID)) == 0 &&
                       ctx.sip != nullptr && (ctx.sip->stats == SIP_CONNECTED || ctx.sip->stats == SIP_SPECIAL_TEST) &&
                       (turn.slot->CurStatus == kSndSending || turn.slot->CurStatus == kSndAllSent);
    if (!valid) {
        if (DbgHere())
            WriteDbgLog(3, kDbgAck, "OnRcvMsgDataAck: ack ignored, SndWinIdx = %d, SndMsgIdx = %d, Seq = %d.",
                        ctx.pk.SndWinIdx, ctx.pk.SndMsgIdx, ctx.pk.Seq);
        return;
    }
    const std::int16_t code = ctx.head.AckCode;
    if (code == 0) {
        TakeSndBlkAckPkt(ctx.sipIdx, ctx.pkt);
        return;
    }
    SndMsg& slot = *turn.slot;
    // A refusal is an answer as well, so the block time-out starts afresh.
    slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
    if (code < 0) {
        Unrecoverable(turn, ctx);
        return;
    }
    // Code 22 asks for another line and skips the warning and NoteHeldBack, but then takes the
    // same path as the other recoverable codes.
    if (code == kAckUnreachable) {
        turn.win->NeedAnotherLine = 1;
        if (DbgHere()) WriteDbgLog(3, kDbgAck, "OnRcvMsgDataAck: dest un reachable, SndWinIdx = %d.", turn.winIdx);
    } else {
        LogHere('W', kErrRecoverable);
        WriteSysLog("OnRcvMsgDataAck:msg recovable error, AckCode = %d, SndWinIdx = %d, SndMsgIdx = %d, Seq = %d.",
                    code, turn.winIdx, turn.slotIdx, ctx.pk.Seq);
        NoteHeldBack(turn);
    }
    DropUnackedBlocks(*turn.win, *turn.slot);
    // With ClusterFlag 0 this slot and the requests behind it are checked; with ClusterFlag 1 and
    // Seq 3, this slot alone; with ClusterFlag 1 and Seq 0 the message restarts below.
    if (ctx.pk.Seq != 0 || ctx.head.ClusterFlag == 0) {
        CheckMsg(slot);
        if (ctx.head.ClusterFlag == 0) CheckRequestsAfter(*turn.win, turn.winIdx, *turn.prior, slot);
        PauseSndWinChecks(turn.winIdx);
        return;
    }
    // Code 4011 restarts as kSndReqDelayed, while 1104, for example, restarts as kSndSending.
    RestartSndMsg(turn, code == kAckClusterBusy ? kSndReqDelayed : kSndSending, "OnRcvMsgDataAck");
}
