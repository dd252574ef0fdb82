// The gateway's routing of cluster packets: a new request goes to the node
// the round robin chooses, its data blocks follow it there by the switch
// information kept per sender and priority, and a sender's check is asked of
// every node unless it already names the node that took the message.
#include <cstring>

#include "kernel/cluster/cluster_ctl.h"
#include "kernel/cluster/cluster_link.h"
#include "kernel/cluster/cluster_state.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/check_wire.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/link/pkt_order.h"
#include "kernel/records/rcvhist_records.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The view points into the segment's Sys row, so a caller that keeps the name must copy it.
std::string_view LocalName() { return FieldText(View().Krnl.Ctrl->Sys.LocalNodeName); }

// Finds the history entry of one sender and priority. Callers pass PriorityIdx straight from the
// packet head, so the range tests are what keeps a wild value from indexing past the table. Null
// also covers a segment without a history table.
RcvPriorityEntry* SwitchInfo(int rcvIdx, int priorityIdx) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.RcvHistory == nullptr || rcvIdx < 0 || rcvIdx >= msg.Head->RcvHistoryNum ||
        priorityIdx < 0 || priorityIdx >= kPriorityRowsPerQueue)
        return nullptr;
    return &reinterpret_cast<RcvHistory*>(msg.RcvHistory)[rcvIdx].RcvPriority[priorityIdx];
}

// Hands the packet to the node `node`: this node's receiving side, or the
// route towards it. 0 on its way.
int Deliver(int sipIdx, std::span<std::uint8_t> packet, UD_HEAD& head, std::string_view node) {
    // ToMe and Route get the packet bytes and not `head`, so the new dest has to be in the packet
    // before either is called.
    PutFieldText(head.dest, node);
    PutHead(packet, head);
    if (node == LocalName()) {
        ClusLink().ToMe(sipIdx, packet);
        return 0;
    }
    return ClusLink().Route(sipIdx, packet);
}

// Handles the block with Seq 0, the one that fixes the node for the whole request. On entry
// head.dest still holds the cluster name; Deliver replaces it with the node's name.
void RouteRequest(int sipIdx, std::span<std::uint8_t> packet, UD_HEAD& head, const MSG_PK& pk, int rcvIdx) {
    ClusDest chosen{};
    // Both kClusDestNone and -1 end here, so the sender gets the same ack code for an unknown
    // cluster as for one with no usable node.
    if (ClusMsgCtl_GetDestNode(head.dest, head.RcvQName, 0, &chosen) != kClusDestChosen) {
        LogHere('W', kErrNoClusDest);
        WriteSysLog("zor_clus_ongetmsg: ClusMsgCtl_GetDestNode find no dest is available, udtype = %d, dest = [%s], "
                    "RcvQName = [%s], MsgReqTime = %d, MsgReqId = %d, FROM SipIdx = %d, PeerName = [%s].",
                    head.Type, head.dest, head.RcvQName, pk.MsgReqTime, pk.MsgReqId, sipIdx,
                    SipRow(sipIdx) != nullptr ? PeerOf(*SipRow(sipIdx)) : "");
        ClusLink().RefuseBlock(sipIdx, packet, kErrNoClusDest);
        return;
    }
    // The cluster name must be saved before Deliver overwrites dest.
    std::memcpy(head.ClusName, head.dest, sizeof head.ClusName);
    PutFieldText(head.GateName, LocalName());
    const std::string_view node = FieldText(chosen.NodeName);
    // ToMe reports no result, so a local request is recorded before it is handed over. A remote
    // one is recorded after Route took it; if Route fails, the entry keeps its earlier content.
    if (node == LocalName()) {
        RgsRealDest(rcvIdx, head, pk, node);
        Deliver(sipIdx, packet, head, node);
    } else if (Deliver(sipIdx, packet, head, node) == 0) {
        RgsRealDest(rcvIdx, head, pk, node);
    }
}

// Sends a later block after its request. A RealRcv already in the head wins; otherwise the
// sender's entry for this priority names the node.
void RouteData(int sipIdx, std::span<std::uint8_t> packet, UD_HEAD& head, const MSG_PK& pk, int rcvIdx) {
    if (FieldText(head.RealRcv).empty()) {
        const RcvPriorityEntry* sw = SwitchInfo(rcvIdx, head.PriorityIdx);
        // There is one entry per sender and priority, so a newer request replaces the older one.
        // With (1000, 8) recorded, a late block of (1000, 7) does not match and is dropped without
        // an answer.
        if (sw == nullptr || sw->ClusMsgReqTime != pk.MsgReqTime || sw->ClusMsgReqId != pk.MsgReqId) {
            if (DbgHere()) WriteDbgLog(3, kDbgClus, "zor_clus_ongetmsg: can't find real rcv info");
            return;
        }
        PutFieldText(head.RealRcv, FieldText(sw->RealDest));
    }
    const std::string node(FieldText(head.RealRcv));
    Deliver(sipIdx, packet, head, node);
}

}  // namespace

int RgsRealDest(int rcvIdx, const UD_HEAD& head, const MSG_PK& pk, std::string_view node) {
    // The entry in the segment is changed before the file is written. After a failed write the
    // result is -1, yet RouteData still finds the node in memory.
    RcvPriorityEntry* sw = SwitchInfo(rcvIdx, head.PriorityIdx);
    if (sw != nullptr) {
        sw->ClusMsgReqTime = pk.MsgReqTime;
        sw->ClusMsgReqId = pk.MsgReqId;
        PutFieldText(sw->RealDest, node);
    }
    if (sw == nullptr || ClusLink().WriteHistory(rcvIdx) != 0) {
        ErrHere(1);
        WriteSysLog("RgsRealDest: WriteRcvNode error.");
        return -1;
    }
    return 0;
}

void zor_clus_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) {
    UD_HEAD head = HeadOf(packet);
    // A packet that was already distributed carries the flag and takes the ordinary path, so the
    // node chosen for it does not choose again.
    if (head.ClusterFlag == 0 || head.DisptributeFlag != 0 || packet.size() < static_cast<std::size_t>(kMsgHeadLen))
        return zor_ongetmsg(sipIdx, packet);
    head.DisptributeFlag = 1;
    PutHead(packet, head);
    // Both branches need this index: RouteRequest to record the node, RouteData to look it up.
    // Without it the block is dropped and logged.
    const int rcvIdx = ClusLink().HistoryOf(head);
    if (rcvIdx < 0) {
        ErrHere(1);
        WriteSysLog("zor_clus_ongetmsg: GetRcvIdx error, Dest=[%s], RcvQName=[%s].", head.dest, head.RcvQName);
        return;
    }
    const MSG_PK pk = HostRecordAt<MSG_PK>(packet, kMsgPkOffset);
    if (pk.Seq == 0)
        RouteRequest(sipIdx, packet, head, pk, rcvIdx);
    else
        RouteData(sipIdx, packet, head, pk, rcvIdx);
}

void zor_clus_ongetcheck(int sipIdx, std::span<std::uint8_t> packet) {
    UD_HEAD head = HeadOf(packet);
    // A check may arrive without the flag; a dest that names a configured cluster marks it as a
    // cluster check.
    if (head.ClusterFlag == 0) head.ClusterFlag = FindCluster(FieldText(head.dest)) != nullptr ? 1 : 0;
    PutHead(packet, head);
    if (head.ClusterFlag == 0) return zor_ongetmsg(sipIdx, packet);
    // The smaller of the claimed and the received length counts, so the loop below stays inside
    // the packet. Division drops a cut entry: room for two and a half entries gives 2.
    const int entries = (std::min<int>(head.PktLen, static_cast<int>(packet.size())) - kCheckEntriesOffset) /
                        kCheckEntrySize;
    // Tested before the distributed flag, so an empty check goes straight back even when another
    // node passed it on.
    if (entries <= 0) return ClusLink().ReturnCheck(sipIdx, packet);
    if (head.DisptributeFlag != 0) return zor_ongetmsg(sipIdx, packet);
    head.DisptributeFlag = 1;
    PutHead(packet, head);
    // With no node named, the cluster's nodes have to be asked; with one named, that node alone
    // gets the check.
    if (FieldText(head.RealRcv).empty()) {
        if (ClusMsgCtl_OnCheck(packet) != 0)
            WriteSysLog("zor_clus_ongetcheck: ClusMsgCtl_OnCheck error, Dest=[%s], RcvQName=[%s].", head.dest,
                        head.RcvQName);
        return;
    }
    // Results that came in with the check are cleared, so that none of them travels on as if the
    // named node had found it.
    for (int k = 0; k < entries; ++k) {
        const std::size_t at = static_cast<std::size_t>(kCheckEntriesOffset + k * kCheckEntrySize);
        MSG_CHECK entry = HostRecordAt<MSG_CHECK>(packet, at);
        entry.Result = kChkUnknown;
        PutHostRecord(packet, at, entry);
    }
    const std::string node(FieldText(head.RealRcv));
    Deliver(sipIdx, packet, head, node);
}
