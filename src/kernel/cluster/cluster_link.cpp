// The kernel's own link steps of the cluster control: the receiving side,
// the receive history and the line sends of the node link.
#include "kernel/cluster/cluster_link.h"

#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/route.h"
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

// Routed on toward its dest: 0 queued for the next hop.
int RouteOn(int sipIdx, std::span<std::uint8_t> packet) { return zor_onrouted(sipIdx, packet); }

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
    return {GetLineByNodeName, SendWhole,      ToReceiving,     RouteOn,     AnswerHere,
            ReturnCheckNow,    RefuseBlockNow, HistoryOfSender, WriteRcvNode};
}

ClusLinkSteps& ClusLink() {
    static ClusLinkSteps steps = KernelClusLink();
    return steps;
}
