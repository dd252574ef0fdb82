// Acknowledgements a line still owes: the descriptor of a message being
// received waits on its line's SndAcksLinkHandle while the answer to its
// last accepted block could not be sent, and the timer sends it again. An
// acknowledgement with no descriptor to wait on is kept as it is.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The line's list, when it is the list over the node's receive descriptors
// that the start command set up.
LinkHead* OwedList(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    const MsgShmView& msg = View().Msg;
    // Tables not attached yet, or no such line, give null, which callers take as nothing owed and
    // no list to join.
    if (sip == nullptr || msg.Head == nullptr || msg.RcvMsgDes == nullptr) return nullptr;
    LinkHead& acks = sip->SndAcksLinkHandle;
    // The list code steps through the descriptors by Size and finds the links at Ptr. A head with
    // another stride, another link offset or a Limit beyond the descriptor table would make it
    // read and write outside the right fields, so such a head is not used at all.
    if (acks.Size != kMsgDesSize || acks.Ptr != offsetof(MsgDes, RcvMsgIdPrev) ||
        acks.Limit > msg.Head->RcvMsgDesNum)
        return nullptr;
    return &acks;
}

// The acknowledgement of the descriptor's last accepted (or refused) block,
// rebuilt from the descriptor alone.
void BuildOwedAck(std::span<std::uint8_t> ack, int rcvQIdx, int desIdx, const MsgDes& des) {
    // The whole buffer is cleared first, so bytes that neither record covers go out as zeros
    // instead of stack contents.
    std::memset(ack.data(), 0, ack.size());
    UD_HEAD head{};
    head.Type = static_cast<std::uint8_t>(des.udtype);
    head.Pkt = MSGACK;
    head.PktLen = kMsgHeadLen;
    PutName(head.dest, des.SrcNode);
    PutName(head.src, View().Krnl.Ctrl->Sys.LocalNodeName);
    PutName(head.SndQName, des.Rcv.SndQName);
    PutName(head.RcvQName, View().Msg.RecvQueue[rcvQIdx].QueRcvName);
    PutName(head.RealRcv, View().Krnl.Ctrl->Sys.LocalNodeName);
    head.BlkTimeout = 0xFFFF;
    head.AckCode = static_cast<std::int16_t>(des.Rcv.AckCode);
    PutHead(ack, head);
    MSG_PK pk{};
    pk.MsgReqTime = des.MsgReqTime;
    pk.MsgReqId = des.MsgReqId;
    pk.MsgSingleId = des.MsgId;
    // RcvSeq has already moved past an accepted block, so an acceptance names the one before it:
    // RcvSeq 5 with AckCode 0 acknowledges block 4. With any other AckCode it stays on the refused
    // block, 5.
    pk.Seq = des.Rcv.AckCode == 0 ? des.Rcv.RcvSeq - 1 : des.Rcv.RcvSeq;
    pk.SndBlkSize = des.Rcv.SndBlkSize;
    pk.BlkNum = -1;
    pk.SndWinIdx = des.SndWinIdx;
    pk.SndMsgIdx = des.SndMsgIdx;
    // This index counts within the queue, unlike the global index the owed list holds, so it means
    // something only together with RcvQIdx.
    pk.RcvMsgDesIdx = desIdx;
    pk.RcvQIdx = rcvQIdx;
    PutHostRecord(ack, kMsgPkOffset, pk);
}

using AckBytes = std::array<std::uint8_t, kMsgHeadLen>;
// Per line: the acknowledgements kept, oldest first.
std::vector<std::deque<AckBytes>> g_kept;

// Null for a line beyond the table, which grows only when KeepAck stores something; callers read
// that as nothing kept.
std::deque<AckBytes>* KeptOf(int sipIdx) {
    return sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < g_kept.size() ? &g_kept[static_cast<std::size_t>(sipIdx)]
                                                                             : nullptr;
}

bool Connected(const SIP* sip) {
    return sip != nullptr && (sip->stats == SIP_CONNECTED || sip->stats == SIP_SPECIAL_TEST);
}

// Sends the line's kept acknowledgements in order; false when the line
// stopped taking them.
bool SendKeptAcks(int sipIdx) {
    std::deque<AckBytes>* kept = KeptOf(sipIdx);
    while (kept != nullptr && !kept->empty()) {
        // The front entry is removed only once the line has taken it, so a busy line or a send
        // error leaves it first for the next try and the order holds.
        const int sent = zo_send(sipIdx, kept->front());
        if (sent < 0) {
            ErrHere(-1);
            WriteSysLog("MoniMsgAckInSip : zo_send error SipIdx = %d,PeerName = %s", sipIdx, PeerOf(*SipRow(sipIdx)));
            return false;
        }
        if (sent != kSendTaken) return false;
        kept->pop_front();
    }
    return true;
}

}  // namespace

bool KeepAck(int sipIdx, std::span<const std::uint8_t> ack) {
    if (sipIdx < 1 || ack.size() != kMsgHeadLen || !Connected(SipRow(sipIdx))) return false;
    if (static_cast<std::size_t>(sipIdx) >= g_kept.size()) g_kept.resize(static_cast<std::size_t>(sipIdx) + 1);
    std::deque<AckBytes>& kept = g_kept[static_cast<std::size_t>(sipIdx)];
    if (kept.size() >= kKeptAcksPerLine) return false;
    AckBytes& copy = kept.emplace_back();
    std::copy(ack.begin(), ack.end(), copy.begin());
    return true;
}

void ForgetKeptAcks(int sipIdx) {
    if (std::deque<AckBytes>* kept = KeptOf(sipIdx)) kept->clear();
}

std::size_t KeptAcks(int sipIdx) {
    const std::deque<AckBytes>* kept = KeptOf(sipIdx);
    return kept == nullptr ? 0 : kept->size();
}

void JoinOwedAcks(int sipIdx, int rcvQIdx, int desIdx) {
    RcvQueue q;
    LinkHead* acks = OwedList(sipIdx);
    if (acks == nullptr || !GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return;
    MsgDes& des = q.des[desIdx];
    // A descriptor is linked at most once, as it has a single pair of links. A later block needs
    // no second entry, because the answer is built from the descriptor's state when it is sent.
    if (des.Rcv.InAckMsgsLink != 0) return;
    // List entries are global indexes: with the queue's descriptors starting at 100, descriptor 3
    // is entry 103.
    if (DoubleLinkAddToTail(View().Msg.RcvMsgDes, acks, q.q->MsgDesPtr + desIdx) < 0) return;
    des.Rcv.InAckMsgsLink = 1;
    // LeaveOwedAcks finds the list to unlink from through this line number, so it must stay
    // unchanged while the descriptor is linked.
    des.Rcv.SipIdx = sipIdx;
}

void LeaveOwedAcks(int rcvQIdx, int desIdx) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return;
    MsgDes& des = q.des[desIdx];
    if (des.Rcv.InAckMsgsLink == 0) return;
    if (LinkHead* acks = OwedList(des.Rcv.SipIdx); acks != nullptr)
        DoubleLinkRemoveByIndex(View().Msg.RcvMsgDes, acks, q.q->MsgDesPtr + desIdx);
    des.Rcv.InAckMsgsLink = 0;
}

bool GetRcvMsgDesByGlobalIdx(int global, int& rcvQIdx, int& desIdx) {
    rcvQIdx = desIdx = -2;
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.RcvQTbl == nullptr || msg.RecvQueue == nullptr) return false;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        const std::int64_t first = msg.RcvQTbl[r].MsgDesPtr;
        // Each queue owns a run of global indexes: first 100 with 50 records covers 100 to 149, so
        // 149 gives index 49 and 150 goes on to the next queue.
        if (global < first || global >= first + msg.RecvQueue[r].QueRecordNum) continue;
        rcvQIdx = r;
        desIdx = static_cast<int>(global - first);
        return true;
    }
    return false;
}

void MoniMsgAckInSip(int sipIdx) {
    // Kept acknowledgements go first; while one of them is still waiting, no owed one is sent.
    if (JudgeSndBuf(sipIdx) != 0 || !SendKeptAcks(sipIdx)) return;
    LinkHead* acks = OwedList(sipIdx);
    if (acks == nullptr) return;
    std::uint8_t ack[kMsgHeadLen];
    // The count taken at the start bounds the walk, even if the links do not come to an end.
    const int owed = acks->Num;
    for (int n = 0, g = acks->Head; n < owed && g >= 0; ++n) {
        // Read before the entry is unlinked, since removal changes its links.
        const int next = DoubleLinkGetNextNode(View().Msg.RcvMsgDes, acks, g);
        int r = -2, d = -2;
        RcvQueue q;
        if (!GetRcvMsgDesByGlobalIdx(g, r, d) || !GetRcvQueue(r, q)) {
            ErrHere(-1);
            WriteSysLog("MoniMsgAckInSip: GetRcvMsgDesByGlobalIdx error, something must be error!!! MsgDesIdx = %d.", g);
            // The entry stays on the list and the walk goes on, so one bad index does not hold up
            // the others.
            g = next;
            continue;
        }
        MsgDes& des = q.des[d];
        BuildOwedAck(ack, r, d, des);
        const int sent = zo_send(sipIdx, ack);
        if (sent < 0) {
            ErrHere(-1);
            WriteSysLog("MoniMsgAckInSip : zo_send error SipIdx = %d,PeerName = %s", sipIdx, PeerOf(*SipRow(sipIdx)));
            return;
        }
        // The line is busy: this descriptor and those after it stay linked for the next call.
        if (sent != kSendTaken) return;
        DoubleLinkRemoveByIndex(View().Msg.RcvMsgDes, acks, g);
        // Cleared together with the unlinking, so the descriptor can join again when a later
        // answer cannot be sent.
        des.Rcv.InAckMsgsLink = 0;
        g = next;
    }
}

void MoniMsgAckInAllSip() {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr) return;
    for (int s = 1; s < krnl.Head->LineNum; ++s) {
        if (Connected(SipRow(s)))
            MoniMsgAckInSip(s);
        else
            ForgetKeptAcks(s);
    }
}

bool AcksOwed() {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr) return false;
    for (int s = 1; s < krnl.Head->LineNum; ++s) {
        const LinkHead* acks = OwedList(s);
        // Uses the same connection test as the timer's pass, so acknowledgements that pass would
        // not try to send do not count as owed.
        if (Connected(SipRow(s)) && ((acks != nullptr && acks->Num > 0) || KeptAcks(s) > 0)) return true;
    }
    return false;
}
