// The kernel's own link steps of the cluster control. Receiving and routing
// are the link's; where the link has no step of its own yet, the smallest
// local form stands here.
#include "kernel/cluster/cluster_link.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_turn.h"
#include "kernel/records/rcvhist_records.h"
#include "node/segments.h"

namespace {

int SendWhole(int sipIdx, std::span<const std::uint8_t> packet) {
    return zo_send(sipIdx, packet, 1) == kSendTaken ? 0 : -1;
}

// zor_ongetmsg hands a packet for this node to the receiving side and
// routes any other towards its dest.
void ToReceiving(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
int RouteByDest(int sipIdx, std::span<std::uint8_t> packet) {
    zor_ongetmsg(sipIdx, packet);
    return 0;
}

// Until the receiver's check exists every entry stays unanswered.
void LeaveUnanswered(int, std::span<std::uint8_t>) {}

// Back on the line it came from, with the names swapped.
void SendBack(int sipIdx, std::span<std::uint8_t> packet, std::uint8_t subType, int ackCode, int length) {
    UD_HEAD head = HeadOf(packet);
    head.Pkt = subType;
    head.AckCode = static_cast<std::int16_t>(ackCode);
    head.PktLen = static_cast<std::int16_t>(length);
    std::swap(head.src, head.dest);
    PutHead(packet, head);
    SendWhole(sipIdx, packet.first(static_cast<std::size_t>(length)));
}

void ReturnCheckHere(int sipIdx, std::span<std::uint8_t> packet) {
    SendBack(sipIdx, packet, CHKACK, 0, HeadOf(packet).PktLen);
}

void RefuseBlockHere(int sipIdx, std::span<std::uint8_t> packet, int ackCode) {
    if (packet.size() < static_cast<std::size_t>(kMsgHeadLen)) return;
    SendBack(sipIdx, packet, MSGACK, ackCode, kMsgHeadLen);
}

// The record of (src, SndQName) among the used ones, else the first unused
// one taken.
int HistoryInTable(const UD_HEAD& head) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.RcvHistory == nullptr) return -1;
    auto* rows = reinterpret_cast<RcvHistory*>(msg.RcvHistory);
    for (int i = 0; i < msg.Head->RcvHistoryNum; ++i) {
        RcvHistory& h = rows[i];
        if (h.Used == 0) {
            std::memset(h.SndNode, 0, sizeof h.SndNode);
            std::memset(h.SndQName, 0, sizeof h.SndQName);
            std::memset(h.RcvQName, 0, sizeof h.RcvQName);
            std::memcpy(h.SndNode, head.src, sizeof h.SndNode - 1);
            std::memcpy(h.SndQName, head.SndQName, sizeof h.SndQName - 1);
            std::memcpy(h.RcvQName, head.RcvQName, sizeof h.RcvQName - 1);
            h.Used = 1;
            return i;
        }
        if (std::strncmp(h.SndNode, head.src, sizeof h.SndNode) == 0 &&
            std::strncmp(h.SndQName, head.SndQName, sizeof h.SndQName) == 0)
            return i;
    }
    return -2;
}

int KeepInTable(int) { return 0; }

}  // namespace

ClusLinkSteps KernelClusLink() {
    return {GetLineByNodeName, SendWhole,       ToReceiving,     RouteByDest, LeaveUnanswered,
            ReturnCheckHere,   RefuseBlockHere, HistoryInTable, KeepInTable};
}

ClusLinkSteps& ClusLink() {
    static ClusLinkSteps steps = KernelClusLink();
    return steps;
}
