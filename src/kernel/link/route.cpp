/*
 * Finds the neighbour that brings a packet closer to its destination and copies the packet, in
 * slot-sized pieces, onto that neighbour's default queue. A destination that is itself adjacent
 * and connected is used directly; otherwise the route table is searched in order for a connected
 * neighbour. A next hop on the line the packet came from counts as a loop and is refused. When a
 * loop or a lack of slots stops a packet, the caller's buffer is rewritten into the answer and
 * goes back on its line, while a packet without any next hop is dropped silently. Neighbour row
 * numbers start at 1, up nodes first and down nodes after them, and the same number selects the
 * default queue.
 */
#include "kernel/link/route.h"

#include <algorithm>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/sys_queue.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/requests_tables.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kRouteNameMatch = 21;

// Whether a routed detour around an adjacent node is allowed by its record.
bool RouteFlagOf(int anpRow) {
    const KrnlShmView& k = View().Krnl;
    const int ups = k.Head->UpNodeNum;
    if (anpRow >= 1 && anpRow <= ups) return k.UpNode != nullptr && k.UpNode[anpRow - 1].RouteFlag != 0;
    const int dn = anpRow - ups - 1;
    return dn >= 0 && dn < k.Head->DownNodeNum && k.DownNode != nullptr && k.DownNode[dn].RouteFlag != 0;
}

int LineOfRow(int anpRow) {
    const ANP* anp = AnpRow(anpRow);
    return anp == nullptr ? kNoLink : anp->index;
}

// A usable next hop d: a loop when it is the line the packet came from.
int Accept(int d, int fromLine, bool& loop) {
    if (fromLine >= 1 && LineOfRow(d) == fromLine) {
        loop = true;
        return kNoLink;
    }
    return d;
}

const char* LocalName() { return View().Krnl.Ctrl->Sys.LocalNodeName; }

}  // namespace

// Returns 0 for a neighbour whose line is up, -1 for a neighbour whose line is not, and -2 for a
// name that is not adjacent. The row is filled in for 0 and -1, which lets NextHopQueue look up
// the RouteFlag of a neighbour that is down.
int GetAdjNodeByName(const char* name, int* row) {
    const KrnlShmView& krnl = View().Krnl;
    if (name == nullptr || krnl.Head == nullptr) return -2;
    const int last = krnl.Head->UpNodeNum + krnl.Head->DownNodeNum;
    for (int d = 1; d <= last; ++d) {
        const ANP* anp = AnpRow(d);
        if (anp == nullptr) break;
        if (std::strncmp(anp->name, name, sizeof anp->name) != 0) continue;
        if (row != nullptr) *row = d;
        const SIP* sip = anp->index >= 1 ? SipRow(anp->index) : nullptr;
        if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return -1;
        return 0;
    }
    return -2;
}

int NextHopQueue(const char* name, int fromLine, bool& loop) {
    loop = false;
    const KrnlShmView& k = View().Krnl;
    if (name == nullptr || k.Head == nullptr || DefaultQueCount() < 1) return kNoLink;
    int d = -1;
    const int adjacent = GetAdjNodeByName(name, &d);
    if (adjacent == 0) return Accept(d, fromLine, loop);
    // A neighbour that is down may be reached by a detour only if its record allows it. A name
    // that is not adjacent (-2) goes straight to the routes.
    if (adjacent == -1 && !RouteFlagOf(d)) return kNoLink;
    for (int r = 0; k.ROUTETBL != nullptr && r < k.Head->RouteNum; ++r) {
        const RouteRecord& route = k.ROUTETBL[r];
        if (StrMatch(route.DestName, name, kRouteNameMatch) != 0) continue;
        // The extra zero byte terminates a name that fills the whole field.
        char hop[sizeof route.RouteNodeName + 1] = {};
        std::memcpy(hop, route.RouteNodeName, sizeof route.RouteNodeName);
        int h = -1;
        // The hop must itself be a connected neighbour. Routes are not chained, so one that names
        // a distant node is passed over.
        if (GetAdjNodeByName(hop, &h) != 0) continue;
        // A route leading back is skipped: a later one may lead onward.
        if (const int next = Accept(h, fromLine, loop); next >= 1) {
            // An earlier route may have set the flag. If route 1 leads back and route 2 leads to
            // row 5, the result is 5 and no loop.
            loop = false;
            return next;
        }
    }
    // The flag stays set if some route led back and none led onward, which is how the caller tells
    // a loop from a missing route.
    return kNoLink;
}

int GetDefaultQueByDest(const char* name) {
    bool loop = false;
    return NextHopQueue(name, kNoLink, loop);
}

int zor_onrouted(int sipIdx, std::span<std::uint8_t> packet, const char* newDest) {
    if (packet.size() < kUdHeadSize) return kRoutedDropped;
    UD_HEAD head = HeadOf(packet);
    // The new destination is written into the packet itself, so it steers the search below and
    // also travels on with the copied pieces.
    if (newDest != nullptr) {
        PutName(head.dest, newDest);
        PutHead(packet, head);
    }
    const SIP* from = SipRow(sipIdx);
    const char* peer = from != nullptr ? PeerOf(*from) : "";
    char dest[kNodeNameSize + 1] = {};
    std::memcpy(dest, head.dest, sizeof head.dest);
    bool loop = false;
    const int d = NextHopQueue(dest, sipIdx, loop);
    if (loop) {
        LogHere('W', kErrLine);
        WriteSysLog("zor_onrouted: route loop, the next hop is the line it came from, udtype = %d, src = [%s], "
                    "dest = [%s], FROM SipIdx = %d, PeerName = [%s].", head.Type, LogSafeField(head.src).c_str(),
                    LogSafe(dest).c_str(), sipIdx, peer);
        head.AckCode = kAckUnreachable;
        PutHead(packet, head);
        SndAckForRoutedError(sipIdx, packet);
        return kRoutedAnswered;
    }
    if (d < 1) {
        if (DbgHere())
            WriteDbgLog(3, kDbgRoute, "zor_onrouted: can't find the valid default que,udtype = %d, dest = [%s], "
                        "RcvQName = [%s], FROM SipIdx = %d, PeerName = [%s].", head.Type, LogSafe(dest).c_str(),
                        LogSafeField(head.RcvQName).c_str(), sipIdx, peer);
        return kRoutedDropped;
    }
    const RoutedSlots q = DefaultRoutedSlots(d);
    // The length claimed in the head is held between 0 and the bytes really present, so the copy
    // cannot run past the packet.
    const auto length = static_cast<std::size_t>(std::clamp<int>(head.PktLen, 0, static_cast<int>(packet.size())));
    int first = kNoLink;
    // With slots of 1000 bytes, a packet of 2500 becomes pieces of 1000, 1000 and 500. The first
    // carries BeginFlag, the last EndFlag, and a packet that fits one slot carries both.
    for (std::size_t at = 0; at < length;) {
        const int slot = q.rows != nullptr ? q.free->Head : kNoLink;
        const std::span<std::uint8_t> buf = q.Buf(slot);
        // The free slot is looked at first and taken second; both must name the same slot before
        // anything is written to it.
        if (buf.empty() || SingleLinkRemoveHead(q.rows, q.free) != slot) {
            LogHere('W', kErrNoResource);
            WriteSysLog("zor_onrouted: alloc sndrouted not suc, udtype = %d, src = [%s], dest = [%s], FROM SipIdx "
                        "= %d, PeerName = [%s].", head.Type, LogSafeField(head.src).c_str(), LogSafe(dest).c_str(), sipIdx, peer);
            // Pieces already queued are taken back, or the neighbour would get the start of a
            // packet without its end.
            if (first >= 0) FreeSndRoutedList(d, first);
            head.AckCode = kAckNoFreeSlot;
            PutHead(packet, head);
            SndAckForRoutedError(sipIdx, packet);
            return kRoutedAnswered;
        }
        const std::size_t part = std::min(buf.size(), length - at);
        std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(at), part, buf.begin());
        SndRouted& row = *q.At(slot);
        row.RemTimeToOut = -1;
        row.BeginFlag = at == 0 ? 1 : 0;
        at += part;
        row.EndFlag = at == length ? 1 : 0;
        row.DataLen = static_cast<std::int32_t>(part);
        DoubleLinkAddToTail(q.rows, q.queued, slot);
        if (first < 0) first = slot;
    }
    return kRoutedQueued;
}

void SndAckForRoutedError(int sipIdx, std::span<std::uint8_t> packet) {
    if (packet.size() < static_cast<std::size_t>(kMsgHeadLen)) return;
    UD_HEAD head = HeadOf(packet);
    // Only message blocks and check requests are answered. Acknowledgements are not, so two nodes
    // cannot go on answering each other.
    const bool block = head.Pkt == MSGBLOCK &&
                       (head.Type == UD_BUFMSG || head.Type == UD_FILEMSG || head.Type == UD_EVENTMSG);
    const bool check = head.Type == UD_CHECK && head.Pkt == CHKREQ;
    if (!block && !check) return;
    if (block) {
        head.Pkt = MSGACK;
        // The acknowledgement is cut to the message head. A check answer keeps its data, limited
        // to kMaxPktLen and to the bytes present.
        head.PktLen = static_cast<std::int16_t>(kMsgHeadLen);
    } else {
        head.Pkt = CHKACK;
        head.PktLen = static_cast<std::int16_t>(std::min<std::size_t>(
            std::clamp<int>(head.PktLen, kMsgHeadLen, kMaxPktLen), packet.size()));
    }
    char dest[kNodeNameSize + 1] = {};
    std::memcpy(dest, head.src, sizeof head.src);
    PutName(head.dest, dest);
    // The answer names this node as its source, not the destination that could not be reached.
    PutName(head.src, LocalName());
    PutHead(packet, head);
    SendOrQueue(sipIdx, packet.first(static_cast<std::size_t>(head.PktLen)), head.BlkTimeout,
                "SndAckForRoutedError");
}
