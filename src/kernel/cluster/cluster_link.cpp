// The kernel's own link steps of the cluster control: the receiving side,
// the receive history and the line sends of the node link.
#include "kernel/cluster/cluster_link.h"

#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/snd_turn.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/requests/requests_tables.h"

namespace {

int SendWhole(int sipIdx, std::span<const std::uint8_t> packet) { return zo_send(sipIdx, packet, 1); }

MsgPktCtx ContextOf(int sipIdx, std::span<std::uint8_t> packet) {
    MsgPktCtx ctx;
    ctx.sipIdx = sipIdx;
    ctx.sip = SipRow(sipIdx);
    ctx.pkt = packet;
    ctx.head = HeadOf(packet);
    return ctx;
}

// zor_ongetmsg hands a packet whose dest is this node to the receiving side.
void ToReceiving(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }

// The nodes a gateway hands cluster packets to are adjacent: the packet goes
// on the node's own line, queued on the line's default queue while the line
// is busy. A node without a line is left to the routing.
int ToNodeLine(int sipIdx, std::span<std::uint8_t> packet) {
    const UD_HEAD head = HeadOf(packet);
    const int line = GetLineByNodeName(head.dest);
    if (line <= 0) {
        zor_onrouted(sipIdx, packet);
        return 0;
    }
    const auto len = static_cast<std::size_t>(head.PktLen);
    return SendOrQueue(line, packet.first(len), head.BlkTimeout, "zor_clus_route") == 0 ? 0 : -1;
}

void AnswerHere(int sipIdx, std::span<std::uint8_t> packet) {
    MsgPktCtx ctx = ContextOf(sipIdx, packet);
    ProcessCheckPkt(ctx);
}

void ReturnCheckNow(int sipIdx, std::span<std::uint8_t> packet) {
    MsgPktCtx ctx = ContextOf(sipIdx, packet);
    SndCheckAck(ctx);
}

void RefuseBlockNow(int sipIdx, std::span<std::uint8_t> packet, int ackCode) {
    if (packet.size() < static_cast<std::size_t>(kMsgHeadLen)) return;
    UD_HEAD head = HeadOf(packet);
    head.Pkt = MSGACK;
    head.AckCode = static_cast<std::int16_t>(ackCode);
    head.PktLen = kMsgHeadLen;
    SwapPktSrcDest(head);
    PutHead(packet, head);
    SendOrQueue(sipIdx, packet.first(kMsgHeadLen), head.BlkTimeout, "SndAck");
}

int HistoryOfSender(const UD_HEAD& head) { return GetRcvIdx(head.src, head.SndQName, head.RcvQName); }

}  // namespace

ClusLinkSteps KernelClusLink() {
    return {GetLineByNodeName, SendWhole,      ToReceiving,     ToNodeLine,     AnswerHere,
            ReturnCheckNow,    RefuseBlockNow, HistoryOfSender, WriteRcvNode};
}

ClusLinkSteps& ClusLink() {
    static ClusLinkSteps steps = KernelClusLink();
    return steps;
}
