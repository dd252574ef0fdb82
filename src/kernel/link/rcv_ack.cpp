// Answering a received block: the acknowledgement goes out at once, waits
// on the line's owed list, or is queued on the line's default queue; a
// refused reception ends once its answer has gone or been queued.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/sys_queue.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Codes after which the sender keeps the message and tries again.
constexpr int kRecoverable[] = {2, 14, 22, 26, 1104, 1105, 1108, 1111, 4011};

}  // namespace

std::int16_t ToAckCode(int code) {
    const int magnitude = std::clamp(std::abs(code), 1, 0x7fff);
    const bool keep = std::find(std::begin(kRecoverable), std::end(kRecoverable), magnitude) != std::end(kRecoverable);
    return static_cast<std::int16_t>(keep ? magnitude : -magnitude);
}

void SwapPktSrcDest(UD_HEAD& head) {
    char dest[sizeof head.dest];
    std::memcpy(dest, head.dest, sizeof dest);
    std::memcpy(head.dest, head.src, sizeof dest);
    std::memcpy(head.src, dest, sizeof dest);
}

int GetDefaultQueByLineId(int sipIdx) {
    const SIP* sip = SipRow(sipIdx);
    const int d = sip == nullptr ? -1 : sip->AnpIdx;
    if (DefaultQueRow(d) == nullptr) {
        ErrHere(-1);
        WriteSysLog("GetDefaultQueByLineId: get no default que. SipIdx = %d.", sipIdx);
        return -1;
    }
    return d;
}

int QueueOnDefaultQue(int defaultQueIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut) {
    return QueueSysPkt(DefaultSysSlots(defaultQueIdx), packet, remTimeToOut) >= 0 ? 0 : 1;
}

int QueueOnLineDefault(int sipIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut,
                       const char* who, bool keepAck) {
    const int d = GetDefaultQueByLineId(sipIdx);
    if (d >= 1 && QueueOnDefaultQue(d, packet, remTimeToOut) == 0) return 0;
    if (keepAck && KeepAck(sipIdx, packet)) return 0;
    LogHere('I', 0);
    if (d < 1)
        WriteSysLog("%s: find no default que, leave it. SipIdx = %d.", who, sipIdx);
    else
        WriteSysLog("%s: alloc sndsys not suc.leave it. SipIdx = %d.", who, sipIdx);
    return 1;
}

int SendOrQueue(int sipIdx, std::span<const std::uint8_t> packet, std::int32_t remTimeToOut, const char* who) {
    const int sent = zo_send(sipIdx, packet);
    if (sent == kSendTaken) return 0;
    if (sent < 0) {
        ErrHere(-1);
        WriteSysLog("%s:zo_send error, SipIdx = %d.", who, sipIdx);
        return -1;
    }
    return QueueOnLineDefault(sipIdx, packet, remTimeToOut, who);
}

void SndAckPkt(MsgPktCtx& ctx) {
    UD_HEAD& head = ctx.head;
    head.Pkt = MSGACK;
    head.PktLen = kMsgHeadLen;
    SwapPktSrcDest(head);
    PutHead(ctx.pkt, head);
    PutHostRecord(ctx.pkt, kMsgPkOffset, ctx.pk);
    const std::span<const std::uint8_t> ack = ctx.pkt.first(kMsgHeadLen);
    const bool known = ctx.des != nullptr;
    // A refused request, or a data block refused for good, ends the reception.
    const bool failEnd = known && ((ctx.pk.Seq == 0 && head.AckCode != 0) || (ctx.pk.Seq > 0 && head.AckCode < 0));
    // Only a message still being received may wait on the owed list: a
    // ready one can be taken by a getter at any time.
    const bool owe = known && !failEnd && ctx.des->Status == kMsgReceiving;

    const int sent = zo_send(ctx.sipIdx, ack);
    if (sent == kSendTaken) {
        if (known) LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
    } else if (sent < 0) {
        ErrHere(-1);
        WriteSysLog("SndAckPkt:zo_send error, SipIdx = %d, Seq = %d, AckCode = %d.", ctx.sipIdx, ctx.pk.Seq,
                    head.AckCode);
    } else if (owe) {
        if (ctx.des->Rcv.SipIdx != ctx.sipIdx) LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
        JoinOwedAcks(ctx.sipIdx, ctx.rcvQIdx, ctx.desIdx);
    } else {
        if (known) LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
        // Kept rather than dropped: its sender would wait a block time-out
        // for it.
        QueueOnLineDefault(ctx.sipIdx, ack, head.BlkTimeout, "SndAckPkt", true);
    }
    if (!failEnd) return;
    LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
    if (EndRcving(ctx.rcvQIdx, ctx.desIdx, -1, kEndDrop, 0) != 0) {
        ErrHere(-1);
        WriteSysLog("SndAckPkt: EndRcving error, RcvQIdx = %d, MsgDesIdx = %d.", ctx.rcvQIdx, ctx.desIdx);
    }
    ctx.des = nullptr;
    ctx.serveGetters = false;
}
