// What an accepted acknowledgement does to the send slot of the blocks it
// acknowledges. Acknowledgements are cumulative: one for block n covers
// every block up to n.
#include <algorithm>

#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/snd_slot_report.h"
#include "kernel/sndq/sndq.h"
#include "node/log.h"

int TakeSndBlkAck(int winIdx, int slotIdx, std::int32_t seq) {
    SndTurn turn;
    if (!BeginTurn(turn, winIdx) || !SetTurnSlot(turn, slotIdx) || turn.des == nullptr ||
        !SetTurnPriority(turn, turn.slot->PriorityIdx))
        return -1;
    SndMsg& slot = *turn.slot;
    if (slot.CurStatus != kSndSending && slot.CurStatus != kSndAllSent) return -1;
    // Blocks not yet sent cannot be acknowledged.
    if (seq < slot.AckSeq || seq >= slot.SndSeq) {
        ErrHere(-1);
        WriteSysLog("OnRcvMsgDataAck:get ack seq error, SndWinIdx = %d, SndMsgIdx = %d, Seq = %d, AckSeq = %d, "
                    "SndSeq = %d.", winIdx, slotIdx, seq, slot.AckSeq, slot.SndSeq);
        return -1;
    }
    slot.RemTimeToOut = turn.que->QueSndBlkTimeout;
    if (turn.win->DirectFlag == 0)
        turn.win->NumOfNotAck = std::max(0, turn.win->NumOfNotAck - (seq - slot.AckSeq + 1));
    slot.AckSeq = seq + 1;
    if (seq == 0) ReportSndMsg(kRptRcvBegin, turn);
    if (slot.CurStatus == kSndSending || seq < slot.BlkNum - 1) return 0;
    ReportSndMsg(kRptRcvOver, turn);
    ReportSndMsg(kRptSndOver, turn);
    // An end that cannot be stored keeps the slot: its block time-out brings
    // a check, whose answer ends the message again without a second report.
    if (EndReportedSndMsg(turn, kSndDelivered))
        FreeSndMsgSlot(winIdx, turn.priorIdx, slotIdx);
    return 0;
}

int TakeSndBlkAckPkt(int sipIdx, std::span<const std::uint8_t> packet) {
    if (packet.size() < static_cast<std::size_t>(kMsgHeadLen)) return -1;
    const UD_HEAD head = HeadOf(packet);
    const bool message = head.Type == UD_BUFMSG || head.Type == UD_FILEMSG || head.Type == UD_EVENTMSG;
    if (!message || head.Pkt != MSGACK || head.AckCode != 0) return -1;
    const SIP* sip = SipRow(sipIdx);
    if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return -1;
    const MSG_PK pk = HostRecordAt<MSG_PK>(packet, kMsgPkOffset);
    const SndMsg* slot = SndMsgRow(pk.SndWinIdx, pk.SndMsgIdx);
    const MsgDes* des = slot == nullptr ? nullptr : SndDesRow(pk.SndWinIdx, slot->MsgIndexInSndQ);
    if (des == nullptr || (slot->CurStatus != kSndSending && slot->CurStatus != kSndAllSent) ||
        des->MsgId.time != pk.MsgSingleId.time || des->MsgId.id != pk.MsgSingleId.id ||
        des->MsgId.rgsLoc != pk.MsgSingleId.rgsLoc)
        return -1;
    // The stored block learns where the receiver keeps the message.
    const std::span<std::uint8_t> stored = SndPktBuf(slot->PktBuf);
    if (stored.size() >= static_cast<std::size_t>(kMsgHeadLen)) {
        UD_HEAD storedHead = HeadOf(stored);
        std::copy(std::begin(head.RealRcv), std::end(head.RealRcv), std::begin(storedHead.RealRcv));
        PutHead(stored, storedHead);
        MSG_PK storedPk = HostRecordAt<MSG_PK>(stored, kMsgPkOffset);
        storedPk.RcvQIdx = pk.RcvQIdx;
        storedPk.RcvMsgDesIdx = pk.RcvMsgDesIdx;
        PutHostRecord(stored, kMsgPkOffset, storedPk);
    }
    return TakeSndBlkAck(pk.SndWinIdx, pk.SndMsgIdx, pk.Seq);
}
