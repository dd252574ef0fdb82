// The receiver's answer to a check request: every entry learns whether its
// message arrived, failed, is still being received (and from which block)
// or was never seen. The check's bases become the priorities' verify ids,
// and a priority's interrupted reception is given up when the sender asks.
#include <cstring>
#include <vector>

#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

// The names come from the received packet, so each passes through LogSafeField before it reaches
// the log.
void LogCheck(const MsgPktCtx& ctx, int code, const char* what) {
    ErrHere(code);
    WriteSysLog("%s, src = [%s], SndQName = [%s], RcvQName = [%s], SipIdx = %d.", what,
                LogSafeField(ctx.head.src).c_str(), LogSafeField(ctx.head.SndQName).c_str(),
                LogSafeField(ctx.head.RcvQName).c_str(), ctx.sipIdx);
}

// Counts whole entries only. If entries began at 100 and took 40 bytes, 190 bytes would hold 2,
// and the last 10 would be ignored. A packet shorter than the entries' offset gives 0 instead of a
// negative count.
int EntryCount(const MsgPktCtx& ctx) {
    const int len = std::min<int>(ctx.head.PktLen, static_cast<int>(ctx.pkt.size()));
    return len < kCheckEntriesOffset ? 0 : (len - kCheckEntriesOffset) / kCheckEntrySize;
}

std::size_t EntryOffset(int n) { return kCheckEntriesOffset + static_cast<std::size_t>(n) * kCheckEntrySize; }

}  // namespace

// Looks for the message among those still being received and fills the entry with the point to
// resume at. The queue lock is held until return, so the descriptors cannot change between listing
// and updating them.
int CheckMsgDesInRcvQ(const MsgPktCtx& ctx, MSG_CHECK& entry) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    std::vector<int> receiving;
    if (!lock.HeldOrLog("CheckMsgDesInRcvQ") || !GetRcvQueue(ctx.rcvQIdx, q) ||
        !DesList(q, q.q->RcvMsgsLinkHandle, receiving))
        return -1;
    // Its id and sender name the message, whatever priority the sender now
    // keeps it at (fewer priorities since it began): it resumes there.
    for (int d : receiving) {
        MsgDes& des = q.des[d];
        if (std::memcmp(&des.MsgId, &entry.MsgSingleId, sizeof des.MsgId) != 0 ||
            std::strncmp(des.SrcNode, ctx.head.src, sizeof des.SrcNode) != 0 ||
            std::strncmp(des.Rcv.SndQName, ctx.head.SndQName, sizeof des.Rcv.SndQName) != 0)
            continue;
        // An earlier recoverable refusal is forgotten: the sender resumes.
        des.Rcv.AckCode = 0;
        // The descriptor learns the slot the sender uses for the message now.
        des.SndMsgIdx = entry.SndMsgIdx;
        // The received count becomes the block the sender resumes from; the two indexes below let
        // its Resume address this descriptor directly.
        entry.Result = des.Rcv.RcvSeq;
        entry.RcvQIdx = ctx.rcvQIdx;
        entry.RcvMsgDesIdx = d;
        return d;
    }
    return -1;
}

void GetCheckResult(MsgPktCtx& ctx, const CHECK_HEAD& chk, MSG_CHECK& entry) {
    const int per = RcvMsgsPerHistory();
    // The history holds per messages, so valid slot indexes end at per - 1. With per 8, index 7
    // passes, while index 8 is refused and logged as 8 < 9.
    if (entry.SndMsgIdx < 0 || entry.SndMsgIdx > per - 1) {
        ErrHere(-1);
        WriteSysLog("GetCheckResult: config max rcv histroty msg num is not enough,%d < %d.", per,
                    entry.SndMsgIdx + 1);
        entry.Result = kChkHistoryTooSmall;
        return;
    }
    if (entry.PriorityIdx < 0 || entry.PriorityIdx >= kPriorityRowsPerQueue) {
        LogCheck(ctx, -1, "GetCheckResult: priority out of range");
        entry.Result = kChkNotReceived;
        return;
    }
    RgsMsgCheck(ctx.rcvIdx, entry, chk.CheckId);
    const RCV_MSG* msg = GetRcvMsg(ctx.rcvIdx, entry);
    if (msg == nullptr) {
        entry.Result = kChkNotReceived;
        return;
    }
    // A history record alone does not tell a finished message from a partial one, so the receiving
    // list is asked first. If the message is there, Result already holds its block number and the
    // recorded status must not overwrite it.
    if (CheckMsgDesInRcvQ(ctx, entry) >= 0) return;
    entry.Result = msg->Status == kRcvFailed ? kChkRcvFailed : kChkReceived;
}

// Entries are answered in place, in the same buffer that SndCheckAck sends back. The early returns
// leave them as they came.
void ProcessCheckPkt(MsgPktCtx& ctx) {
    const CHECK_HEAD chk = HostRecordAt<CHECK_HEAD>(ctx.pkt, kCheckHeadOffset);
    ctx.rcvIdx = GetRcvIdx(ctx.head.src, ctx.head.SndQName, ctx.head.RcvQName);
    if (ctx.rcvIdx < 0) {
        LogCheck(ctx, 2, "ProcessCheckPkt: GetRcvIdx error");
        return;
    }
    RcvHistory& rec = *RcvHistoryRow(ctx.rcvIdx);
    for (int p = 0; p < kPriorityRowsPerQueue; ++p) {
        RcvPriorityEntry& prior = rec.RcvPriority[p];
        // A priority without a base keeps its old verify id. The reset below fails only a
        // reception in progress, so any other status stands.
        if (chk.CheckBase[p] != kCheckBaseNone) prior.VerifyId = chk.CheckBase[p];
        if (chk.ResetRcvStatusFlag[p] != 0 && prior.Status == kRcvReceiving) prior.Status = kRcvFailed;
    }
    // Bases and resets are written before the queue is looked up, so they are kept even when the
    // queue is not found. A failure here is only logged, whereas a failure of the second write
    // ends the processing.
    if (WriteRcvNode(ctx.rcvIdx) != 0) LogCheck(ctx, -1, "ProcessCheckPkt: WriteRcvNode error.");
    ctx.rcvQIdx = GetRcvQIndex(ctx.head.RcvQName);
    if (ctx.rcvQIdx < 0) {
        LogCheck(ctx, 2, "ProcessCheckPkt: GetRcvQIndex: can't find the rcv q");
        return;
    }
    const RecvQueueRecord& rq = View().Msg.RecvQueue[ctx.rcvQIdx];
    rec.LogFlag = rq.QueSaveMode;
    rec.ClusterQueueFlag = rq.ClusterQueueFlag;
    if (WriteRcvNode(ctx.rcvIdx) != 0) {
        LogCheck(ctx, -1, "ProcessMsgCheck: WriteRcvNode error.");
        return;
    }
    const int n = EntryCount(ctx);
    for (int i = 0; i < n; ++i) {
        MSG_CHECK entry = HostRecordAt<MSG_CHECK>(ctx.pkt, EntryOffset(i));
        GetCheckResult(ctx, chk, entry);
        // The entry was worked on as a local copy, so it has to be put back for the answer to
        // carry it.
        PutHostRecord(ctx.pkt, EntryOffset(i), entry);
    }
}

void SndCheckAck(MsgPktCtx& ctx) {
    // Zero is the code OnRcvMsgCheckAck reads as the check having reached its receiver.
    ctx.head.AckCode = 0;
    ctx.head.Pkt = CHKACK;
    SwapPktSrcDest(ctx.head);
    // The head is written back after all its changes, since the bytes sent come from the packet
    // and not from ctx.head.
    PutHead(ctx.pkt, ctx.head);
    const auto len = static_cast<std::size_t>(ctx.head.PktLen);
    SendOrQueue(ctx.sipIdx, ctx.pkt.first(len), ctx.head.BlkTimeout, "SndCheckAck");
}
