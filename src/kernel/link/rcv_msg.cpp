// Blocks of a message from a neighbour node: the request block (Seq 0)
// creates the message in its receive queue under the receive history's
// guard, data blocks follow in order, and every block that can be placed is
// answered. Blocks that cannot be placed are dropped without an answer: the
// sender's time-out and check round recover them.
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/check_round.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/line_input.h"
#include "kernel/link/link_node.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "kernel/report/disk_space.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/requests_tables.h"
#include "node/diskfiles.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/msgdes_lookup.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace {

bool IsEvent(const MsgPktCtx& ctx) { return ctx.head.Type == UD_EVENTMSG; }

void TraceBlock(const MsgPktCtx& ctx, const char* what) {
    if (DbgHere())
        WriteDbgLog(3, kDbgRcv, "%s, udtype = %d, src = [%s], SndQName = [%s], RcvQName = [%s], SipIdx = %d, "
                    "Seq = %d, BlkNum = %d, MsgReq = <%d,%d>, MsgId = <%d,%d,%d>.", what, ctx.head.Type,
                    LogSafeField(ctx.head.src).c_str(), LogSafeField(ctx.head.SndQName).c_str(),
                    LogSafeField(ctx.head.RcvQName).c_str(), ctx.sipIdx, ctx.pk.Seq, ctx.pk.BlkNum,
                    ctx.pk.MsgReqTime, ctx.pk.MsgReqId, ctx.pk.MsgSingleId.time, ctx.pk.MsgSingleId.id,
                    ctx.pk.MsgSingleId.rgsLoc);
}

void LogBlock(const MsgPktCtx& ctx, int code, const char* what) {
    ErrHere(code);
    WriteSysLog("%s, udtype = %d, src = [%s], SndQName = [%s], RcvQName = [%s], SipIdx = %d, RcvQIdx = %d, "
                "MsgDesIdx = %d, Seq = %d, MsgReq = <%d,%d>, MsgId = <%d,%d,%d>.", what, ctx.head.Type,
                LogSafeField(ctx.head.src).c_str(), LogSafeField(ctx.head.SndQName).c_str(),
                LogSafeField(ctx.head.RcvQName).c_str(), ctx.sipIdx, ctx.rcvQIdx, ctx.desIdx, ctx.pk.Seq,
                ctx.pk.MsgReqTime, ctx.pk.MsgReqId, ctx.pk.MsgSingleId.time, ctx.pk.MsgSingleId.id,
                ctx.pk.MsgSingleId.rgsLoc);
}

// A receive report about the context's message (none for event messages).
void ReportRcv(const MsgPktCtx& ctx, const ReportCode& code, const ZORMSG_INFO* info) {
    if (IsEvent(ctx)) return;
    ZorReport report;
    InitZorReport(&report, EVENT_OF_MSG);
    FillReport(&report, code);
    report.Flag = kReportRemoteSrc;
    report.RcvQIdx = ctx.rcvQIdx;
    report.MsgDesIdx = ctx.des != nullptr ? ctx.desIdx : -1;
    report.MsgInfo = info;
    if (ctx.des != nullptr) {
        report.Log = ctx.des->Log;
        report.Units = ctx.des->UnitsLinkHandle;
    }
    PutZorReport(&report);
}

// A failed step answered with the step's last error; negative codes raise
// a report.
void Refuse(MsgPktCtx& ctx, const ReportCode& code, const char* what, const ZORMSG_INFO* info) {
    LogBlock(ctx, -1, what);
    ctx.head.AckCode = ToAckCode(LastCode());
    if (ctx.des != nullptr) ctx.des->Rcv.AckCode = ctx.head.AckCode;
    if (ctx.head.AckCode < 0) ReportRcv(ctx, code, info);
}

std::span<const char> BlockData(const MsgPktCtx& ctx, std::size_t from) {
    const auto len = static_cast<std::size_t>(ctx.head.PktLen);
    if (len <= from || len > ctx.pkt.size()) return {};
    return {reinterpret_cast<const char*>(ctx.pkt.data()) + from, len - from};
}

std::int64_t ParseMsgSize(const ZORMSG_INFO& info) {
    const char* end = static_cast<const char*>(std::memchr(info.MsgSize, '\0', sizeof info.MsgSize));
    if (end == nullptr) end = info.MsgSize + sizeof info.MsgSize;
    std::int64_t size = 0;
    std::from_chars(info.MsgSize, end, size);
    return size;
}

void FillRcvDes(MsgPktCtx& ctx, const ZORMSG_INFO& info) {
    SemHold lock(kSemRcvQue);
    MsgDes& des = *ctx.des;
    des.MsgReqTime = ctx.pk.MsgReqTime;
    des.MsgReqId = ctx.pk.MsgReqId;
    des.Rcv.RcvSeq = 0;
    des.SndWinIdx = ctx.pk.SndWinIdx;
    des.SndMsgIdx = ctx.pk.SndMsgIdx;
    des.udtype = ctx.head.Type;
    des.TxId = -1;
    PutName(des.QueName, View().Msg.RecvQueue[ctx.rcvQIdx].QueRcvName);
    des.prior = info.Priority;
    des.MsgSize = ParseMsgSize(info);
    des.BlkNum = ctx.pk.BlkNum;
    des.Rcv.AckCode = 0;
    des.Rcv.InAckMsgsLink = 0;
    des.Rcv.SipIdx = ctx.sipIdx;
    des.Rcv.SndBlkSize = ctx.pk.SndBlkSize;
    des.Rcv.RcvIdx = ctx.rcvIdx;
    PutName(des.SrcNode, ctx.head.src);
    PutName(des.Rcv.SndQName, ctx.head.SndQName);
}

// Stores the descriptor; with ready as ready already (the one in memory is
// made ready once the history names the message).
int WriteDesToFile(const MsgPktCtx& ctx, bool ready) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("ProcessMsgReq")) return -1;
    const int fd = QueDesFd(QueSide::Rcv, ctx.rcvQIdx);
    if (!ready) return WriteMsgToFile(fd, ctx.des, ctx.desIdx);
    MsgDes record = *ctx.des;
    record.Status = kMsgReady;
    return WriteMsgToFile(fd, &record, ctx.desIdx);
}

// Messages held back for lack of room, by source node and id: each is
// logged once however often its sender retries.
using HeldKey = std::tuple<std::string, std::uint32_t, std::uint16_t, std::uint16_t>;
std::set<HeldKey>& HeldForRoom() {
    static std::set<HeldKey> held;
    return held;
}

HeldKey HeldKeyOf(const MsgPktCtx& ctx) {
    const auto& id = ctx.pk.MsgSingleId;
    return {std::string(ctx.head.src, strnlen(ctx.head.src, sizeof ctx.head.src)), id.time, id.id, id.rgsLoc};
}

// True the first time the message is held back: it is logged then.
bool FirstHeld(const MsgPktCtx& ctx) {
    constexpr std::size_t kHeldLimit = 4096;  // stale keys of messages ended otherwise
    auto& held = HeldForRoom();
    if (held.size() >= kHeldLimit) held.clear();
    return held.insert(HeldKeyOf(ctx)).second;
}

const std::string& FilesDirOf(const MsgPktCtx& ctx) {
    const NodeEnv& env = Env();
    if (ctx.head.Type != UD_FILEMSG) return env.MsgDir;
    return env.RcvFilesDir.empty() ? env.SndFilesDir : env.RcvFilesDir;
}

// A write refused for lack of room: answered with the recoverable code, so
// the sender keeps the message and retries once space comes back.
void HoldForRoom(MsgPktCtx& ctx, const char* what) {
    if (FirstHeld(ctx)) {
        const std::string& dir = FilesDirOf(ctx);
        LogHere('W', kErrNoRoom);
        WriteSysLog("%s: no room to store the message, held back until space returns, RcvQName = [%s], "
                    "src = [%s], MsgId = <%d,%d,%d>, free %u[k] in [%s].", what,
                    LogSafeField(ctx.head.RcvQName).c_str(), LogSafeField(ctx.head.src).c_str(),
                    ctx.pk.MsgSingleId.time, ctx.pk.MsgSingleId.id, ctx.pk.MsgSingleId.rgsLoc,
                    GetAvailableDiskSpace(dir.c_str()), dir.c_str());
    }
    ctx.head.AckCode = kErrNoRoom;
    if (ctx.des != nullptr) ctx.des->Rcv.AckCode = kErrNoRoom;
}

// The message is complete: ready for getters (served after the answer).
// stored: its descriptor is on disk as ready already.
bool MakeReady(MsgPktCtx& ctx, const char* what, bool stored = false) {
    if (EndRcving(ctx.rcvQIdx, ctx.desIdx, -1, stored ? kEndReadyStored : kEndReady, 0) != 0) {
        Refuse(ctx, kRptEndRcvingError, what, nullptr);
        return false;
    }
    ++ctx.des->Rcv.RcvSeq;
    ctx.des->Rcv.AckCode = 0;
    HeldForRoom().erase(HeldKeyOf(ctx));
    ReportRcv(ctx, kRptRcvOver, nullptr);
    ctx.serveGetters = true;
    return true;
}

}  // namespace

int ProcessMsgReq(MsgPktCtx& ctx) {
    if (ctx.head.PktLen < static_cast<std::int16_t>(kBlock0DataOffset)) {
        LogBlock(ctx, -1, "ProcessMsgReq: request block too short");
        return -1;
    }
    const ZORMSG_INFO info = HostRecordAt<ZORMSG_INFO>(ctx.pkt, kBlock0InfoOffset);
    ctx.rcvIdx = GetRcvIdx(ctx.head.src, ctx.head.SndQName, ctx.head.RcvQName);
    if (ctx.rcvIdx < 0) {
        LogBlock(ctx, 2, "ProcessMsgReq: GetRcvIdx:msgid tbl not enough");
        return -1;
    }
    const RequestToVerify req{ctx.rcvIdx,        info.Priority,    ctx.pk.SndMsgIdx,     ctx.pk.MsgReqVerifyId,
                              ctx.pk.MsgReqTime, ctx.pk.MsgReqId, ctx.pk.MsgSingleId, ctx.head.ClusterFlag != 0};
    if (MsgReqVerify(req) != 0) {
        TraceBlock(ctx, "ProcessMsgReq: MsgReqVerify refused the request");
        return -1;
    }
    ReportRcv(ctx, kRptRcvBegin, &info);
    ctx.rcvQIdx = GetRcvQIndex(ctx.head.RcvQName);
    if (ctx.rcvQIdx < 0) {
        LogBlock(ctx, kErrNotExist, "ProcessMsgReq:rcvq not found");
        ReportRcv(ctx, kRptRcvQNotFound, &info);
        ctx.head.AckCode = -kErrNotExist;
        return 0;
    }
    ctx.pk.RcvQIdx = ctx.rcvQIdx;
    const RecvQueueRecord& rq = View().Msg.RecvQueue[ctx.rcvQIdx];
    RcvHistory& rec = *RcvHistoryRow(ctx.rcvIdx);
    // The record's other fields: its requests write only their priority.
    if (rec.LogFlag != rq.QueSaveMode || rec.ClusterQueueFlag != rq.ClusterQueueFlag) {
        rec.LogFlag = rq.QueSaveMode;
        rec.ClusterQueueFlag = rq.ClusterQueueFlag;
        if (WriteRcvNode(ctx.rcvIdx) != 0) {
            Refuse(ctx, kRptRgsMsgIdError, "ProcessMsgReq: WriteRcvNode error", &info);
            return 0;
        }
    }
    if (info.LogFlag != rq.QueSaveMode) {
        LogBlock(ctx, kErrBadArg, "ProcessMsgReq:Log error");
        ReportRcv(ctx, kRptLogFlagMismatch, &info);
        ctx.head.AckCode = -kErrBadArg;
        return 0;
    }
    const std::span<const char> data = ctx.withFollowing ? ctx.followingData : BlockData(ctx, kBlock0DataOffset);
    // The block's data goes in with the units: each unit is written once.
    ctx.desIdx = BeginRcvingWithData(ctx.rcvQIdx, ctx.pk.MsgReqTime, ctx.pk.MsgReqId, &info, data);
    if (ctx.desIdx < 0) {
        ctx.desIdx = -1;
        if (LastCode() == kErrNoRoom) {
            HoldForRoom(ctx, "ProcessMsgReq");
            return 0;
        }
        // Another refusal that can pass (a full queue) is logged once for
        // the message: its sender tries it again until there is room.
        if (const std::int16_t code = ToAckCode(LastCode());
            code > 0 && !FirstHeld(ctx)) {
            ctx.head.AckCode = code;
            return 0;
        }
        Refuse(ctx, kRptBeginRcvingError, "ProcessMsgReq:BeginRcving error", &info);
        return 0;
    }
    RcvQueue q;
    if (!GetRcvQueue(ctx.rcvQIdx, q) || !q.ValidDes(ctx.desIdx)) return -1;
    ctx.des = &q.des[ctx.desIdx];
    ctx.pk.RcvMsgDesIdx = ctx.desIdx;
    FillRcvDes(ctx, info);

    // The message is on disk before the history names it: a stop between
    // the two leaves a message the restart records, never a record of a
    // message that is not there (its sender would take it as delivered).
    // One whole in this block (or with all its blocks in this pass) is
    // stored ready at once, which the restart treats as one stored complete
    // while being received.
    const bool complete = ctx.pk.BlkNum <= 1 || ctx.wholeInPass;
    const bool whole = complete && ctx.head.Type != UD_FILEMSG;
    // The reception ends here: the sender, refused, sends the message again.
    const auto drop = [&](const ReportCode& code, const char* what, bool stored) {
        Refuse(ctx, code, what, &info);
        DropRcving(ctx.rcvQIdx, ctx.desIdx, stored);
        ctx.des = nullptr;
        ctx.desIdx = ctx.pk.RcvMsgDesIdx = -1;
        return 0;
    };
    // The record not on disk: no write that a full disk could refuse again,
    // and the answer is the write's own cause (no room: the sender keeps the
    // message).
    if (ctx.des->Log == 1 && WriteDesToFile(ctx, whole) != 0)
        return drop(kRptWriteMsgToFileError, "ProcessMsgReq:WriteMsgToFile error", false);
    // The history not written: its stored record goes too, or a restart
    // would take it up beside the copy the sender sends again.
    const bool stored = ctx.des->Log == 1;
    if (RgsMsgId(*ctx.des, ctx.pk.MsgReqVerifyId, complete ? kRcvReceived : kRcvReceiving) != 0)
        return drop(kRptRgsMsgIdError, "ProcessMsgReq: RgsMsgId error", stored);
    if (complete) {
        if (MakeReady(ctx, "ProcessMsgReq:EndRcving error", whole && ctx.des->Log == 1) && ctx.wholeInPass)
            ctx.des->Rcv.RcvSeq = ctx.pk.BlkNum;
        return 0;
    }
    ctx.des->Rcv.RcvSeq = 1;
    ctx.des->Rcv.AckCode = 0;
    return 0;
}

namespace {

// The descriptor a data block continues: named by the block (indexes
// bounded, then checked against the block), or found by its id.
bool LocateRcvDes(MsgPktCtx& ctx) {
    RcvQueue q;
    if (ctx.pk.RcvQIdx >= 0 && ctx.pk.RcvMsgDesIdx >= 0) {
        if (!GetRcvQueue(ctx.pk.RcvQIdx, q) || !q.ValidDes(ctx.pk.RcvMsgDesIdx)) {
            LogBlock(ctx, -1, "ProcessMsgData: receive indexes out of range");
            return false;
        }
        const MsgDes& des = q.des[ctx.pk.RcvMsgDesIdx];
        if (des.Status != kMsgReceiving || std::memcmp(&des.MsgId, &ctx.pk.MsgSingleId, sizeof des.MsgId) != 0 ||
            std::strncmp(des.SrcNode, ctx.head.src, sizeof des.SrcNode) != 0) {
            TraceBlock(ctx, "ProcessMsgData: block does not match its descriptor");
            return false;
        }
        ctx.rcvQIdx = ctx.pk.RcvQIdx;
        ctx.desIdx = ctx.pk.RcvMsgDesIdx;
    } else {
        ctx.rcvQIdx = GetRcvQIndex(ctx.head.RcvQName);
        if (ctx.rcvQIdx < 0) {
            LogBlock(ctx, kErrNotExist, "ProcessMsgData:rcv q not found by name");
            return false;
        }
        ctx.desIdx = FindRcvMsgById(ctx.rcvQIdx, ctx.head.src, &ctx.pk.MsgSingleId);
        if (ctx.desIdx < 0 || !GetRcvQueue(ctx.rcvQIdx, q)) {
            LogBlock(ctx, -1, "ProcessMsgData:rcv msg not found by single id");
            return false;
        }
        ctx.pk.RcvQIdx = ctx.rcvQIdx;
        ctx.pk.RcvMsgDesIdx = ctx.desIdx;
    }
    ctx.des = &q.des[ctx.desIdx];
    return true;
}

// The block must be the next one, of the same slot and request.
bool BlockInOrder(MsgPktCtx& ctx) {
    const MsgDes& des = *ctx.des;
    if (des.Rcv.AckCode > 0) {
        TraceBlock(ctx, "ProcessMsgData: msg refused before, wait for a check");
        return false;
    }
    if (ctx.pk.Seq > des.Rcv.RcvSeq) {
        TraceBlock(ctx, "ProcessMsgData: msg pkt seq jump");
        return false;
    }
    if (ctx.pk.Seq < des.Rcv.RcvSeq) {
        LogBlock(ctx, kErrSeqRepeat, "ProcessMsgData:msg pkt seq repeat");
        return false;
    }
    ctx.rcvIdx = des.Rcv.RcvIdx;
    if (ctx.pk.SndMsgIdx != des.SndMsgIdx) {
        ErrHere(-1);
        WriteSysLog("ProcessMsgData: snd msg index not match, %d=>%d", des.SndMsgIdx, ctx.pk.SndMsgIdx);
        return false;
    }
    const RCV_MSG* entry = RcvMsgRow(ctx.rcvIdx, ctx.pk.SndMsgIdx);
    if (entry == nullptr || entry->MsgReqTime != ctx.pk.MsgReqTime || entry->MsgReqId != ctx.pk.MsgReqId) {
        LogBlock(ctx, -1, "ProcessMsgData: history record reqid not match");
        return false;
    }
    return true;
}

// A message's blocks come in several reads when its sender sends them a few
// at a time and this kernel reads faster than they come. Writing and
// answering what each read brought would store the message piecemeal and
// answer it several times, and a sender that takes its answers a few per
// pass then falls behind them. So blocks whose line's input is spent wait
// this long for the line's next bytes, which bring the rest within
// microseconds while the sender is at it; a kernel about to sleep does not
// wait for them.
constexpr std::chrono::microseconds kRestOfMessageWait{200};
std::chrono::microseconds g_restOfMessageWait = kRestOfMessageWait;

// Data blocks of one message from a line's input: their
// bytes wait here and go to the queue in one write, and only the last is
// answered (acknowledgements are cumulative; the request block is always
// answered itself). Nothing is answered before it is written. When the
// line's input is spent they wait a moment for its next bytes (see
// kRestOfMessageWait); any other packet, a kernel about to sleep, the
// timer's tick and the line's close settle them at once.
struct GatheredBlocks {
    int sipIdx = -1;
    int rcvQIdx = -1;
    int desIdx = -1;
    std::int32_t firstSeq = 0;
    // The last block's head and MSG_PK: its answer covers them all.
    UD_HEAD head{};
    MSG_PK pk{};
    std::vector<char> bytes;

    bool Empty() const { return desIdx < 0; }
    bool IsOf(const MsgPktCtx& ctx) const {
        return sipIdx == ctx.sipIdx && rcvQIdx == ctx.rcvQIdx && desIdx == ctx.desIdx;
    }
    void Clear() {
        sipIdx = rcvQIdx = desIdx = -1;
        bytes.clear();
    }
    // At most what one read of a line brings.
    static constexpr std::size_t kMostBytes = LineInput::kCapacity;
    // The bytes' room, taken once: what is gathered and the block written
    // with it always fit, so the room is never given back and taken again
    // (a large block freed and allocated per pass costs the allocator's
    // trims of the heap, each a system call).
    static constexpr std::size_t kRoomBytes = 2 * kMostBytes;
};

GatheredBlocks& Gathered() {
    static GatheredBlocks gathered;
    return gathered;
}

// A block in order that is not its message's last may wait for the ones
// behind it. A gateway's blocks pass through the cluster control: not held.
bool Gatherable(const MsgPktCtx& ctx, std::span<const char> data) {
    const GatheredBlocks& g = Gathered();
    return ctx.pk.Seq < ctx.des->BlkNum - 1 && View().Krnl.Ctrl->Sys.GateWay == 0 &&
           (g.Empty() || g.IsOf(ctx)) && g.bytes.size() + data.size() <= GatheredBlocks::kMostBytes;
}

void Gather(const MsgPktCtx& ctx, std::span<const char> data) {
    GatheredBlocks& g = Gathered();
    if (g.bytes.capacity() < GatheredBlocks::kRoomBytes) g.bytes.reserve(GatheredBlocks::kRoomBytes);
    if (g.Empty()) {
        g.sipIdx = ctx.sipIdx;
        g.rcvQIdx = ctx.rcvQIdx;
        g.desIdx = ctx.desIdx;
        g.firstSeq = ctx.pk.Seq;
    }
    g.head = ctx.head;
    g.pk = ctx.pk;
    g.bytes.insert(g.bytes.end(), data.begin(), data.end());
}

// Writes the gathered blocks of the context's message and then data, in
// one write. On a failure nothing of them counts as received: the answer
// (set here) names the first block not written, from which the sender
// resumes.
bool WriteWithGathered(MsgPktCtx& ctx, std::span<const char> data) {
    GatheredBlocks& g = Gathered();
    int wrote = 0;
    if (g.Empty() || !g.IsOf(ctx)) {
        wrote = WriteMsgData(ctx.rcvQIdx, ctx.desIdx, data);
    } else {
        g.bytes.insert(g.bytes.end(), data.begin(), data.end());
        wrote = WriteMsgData(ctx.rcvQIdx, ctx.desIdx, g.bytes);
        if (wrote != 0) ctx.pk.Seq = ctx.des->Rcv.RcvSeq = g.firstSeq;
        g.Clear();
    }
    if (wrote == kRcvNoRoom) {
        // The block is not kept: after the check the sender resumes from it.
        HoldForRoom(ctx, "ProcessMsgData");
        return false;
    }
    if (wrote != 0) {
        Refuse(ctx, kRptWriteMsgDataError, "ProcessMsgData:WriteMsgData error", nullptr);
        return false;
    }
    return true;
}

// Writes the data blocks gathered and sends the answer of the last.
void SettleGathered() {
    GatheredBlocks& g = Gathered();
    if (g.Empty()) return;
    std::array<std::uint8_t, kMsgHeadLen> ack{};
    MsgPktCtx ctx;
    ctx.sipIdx = g.sipIdx;
    ctx.sip = SipRow(g.sipIdx);
    ctx.pkt = ack;
    ctx.head = g.head;
    ctx.pk = g.pk;
    ctx.rcvQIdx = g.rcvQIdx;
    ctx.desIdx = g.desIdx;
    RcvQueue q;
    // Blocks may wait over other work (a pass cut short by the line's budget):
    // a reception ended meanwhile, or its descriptor taken by another
    // message, takes none of them; unanswered, they are sent again.
    if (ctx.sip == nullptr || !GetRcvQueue(ctx.rcvQIdx, q) || !q.ValidDes(ctx.desIdx) ||
        q.des[ctx.desIdx].Status != kMsgReceiving ||
        std::memcmp(&q.des[ctx.desIdx].MsgId, &g.pk.MsgSingleId, sizeof q.des[ctx.desIdx].MsgId) != 0) {
        g.Clear();
        return;
    }
    ctx.des = &q.des[ctx.desIdx];
    ctx.rcvIdx = ctx.des->Rcv.RcvIdx;
    if (WriteWithGathered(ctx, {})) ctx.head.AckCode = ctx.des->Rcv.AckCode = 0;
    SndAckPkt(ctx);
}

// A message whose last write cannot be given back: a resend of its last
// blocks would land after their first copy. Its reception ends instead, the
// history first (a check must never find it named while nothing holds it),
// so that the sender's check finds nothing and it is sent again whole.
void GiveUpReception(MsgPktCtx& ctx) {
    if (ctx.des->Status != kMsgReceiving || ForgetRcvMsg(*ctx.des) != 0) {
        LogBlock(ctx, -1, "ProcessMsgData: reception not set back, and its history cannot let it go");
        return;
    }
    LogBlock(ctx, -1, "ProcessMsgData: reception not set back; given up for the sender to send it again whole");
    if (DropRcving(ctx.rcvQIdx, ctx.desIdx, ctx.des->Log == 1) != 0)
        LogBlock(ctx, -1, "ProcessMsgData: DropRcving error");
    ctx.des = nullptr;
    ctx.desIdx = ctx.pk.RcvMsgDesIdx = -1;
}

}  // namespace

int ProcessMsgData(MsgPktCtx& ctx) {
    if (!LocateRcvDes(ctx)) return -1;
    // Blocks of another message (or line) are written and answered first.
    if (!Gathered().Empty() && !Gathered().IsOf(ctx)) SettleGathered();
    MsgDes& des = *ctx.des;
    if (des.Rcv.SipIdx != ctx.sipIdx) {
        // The sender switched lines: an owed answer is owed on the new one.
        const bool owed = des.Rcv.InAckMsgsLink != 0;
        LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
        des.Rcv.SipIdx = ctx.sipIdx;
        if (owed) JoinOwedAcks(ctx.sipIdx, ctx.rcvQIdx, ctx.desIdx);
    }
    if (!BlockInOrder(ctx)) return -1;
    const std::span<const char> data = BlockData(ctx, kMsgHeadLen);
    if (ctx.head.Type == UD_FILEMSG) {
        const std::string& dir = Env().RcvFilesDir.empty() ? Env().SndFilesDir : Env().RcvFilesDir;
        // Block 0 carries the request; the file's bytes start with block 1.
        if (JudgeDiskSpaceFor(dir.c_str(), data.size(), ctx.pk.Seq == 1) != 0) {
            // The blocks gathered before this one are answered first.
            if (!Gathered().Empty()) {
                SettleGathered();
                if (!LocateRcvDes(ctx) || !BlockInOrder(ctx)) return -1;
            }
            LogHere('W', kErrNoRoom);
            WriteSysLog("ProcessMsgData: find disk space not enough, RcvQIdx = %d, MsgDesIdx = %d.", ctx.rcvQIdx,
                        ctx.desIdx);
            ctx.head.AckCode = des.Rcv.AckCode = kErrNoRoom;
            return 0;
        }
    }
    if (Gatherable(ctx, data)) {
        Gather(ctx, data);
        ++des.Rcv.RcvSeq;
        return -1;   // answered with the last block gathered
    }
    const bool last = ctx.pk.Seq >= des.BlkNum - 1;
    // A message that cannot be made ready gives back the blocks of this
    // write: its sender sends them again after its check, and they must
    // land where they did, not after themselves.
    const std::int32_t firstSeq = !Gathered().Empty() && Gathered().IsOf(ctx) ? Gathered().firstSeq : ctx.pk.Seq;
    const RcvWriteMark mark = last ? MarkRcvWrite(ctx.rcvQIdx, ctx.desIdx) : RcvWriteMark{};
    if (!WriteWithGathered(ctx, data)) return 0;
    if (!last) {
        ++des.Rcv.RcvSeq;
    } else {
        LeaveOwedAcks(ctx.rcvQIdx, ctx.desIdx);
        if (!MakeReady(ctx, "ProcessMsgData: EndRcving error")) {
            if (RewindRcvWrite(ctx.rcvQIdx, ctx.desIdx, mark))
                ctx.pk.Seq = des.Rcv.RcvSeq = firstSeq;
            else
                GiveUpReception(ctx);
            return 0;
        }
    }
    ctx.head.AckCode = 0;
    des.Rcv.AckCode = 0;
    return 0;
}

namespace {

int ProcessMsgPkt(MsgPktCtx& ctx) {
    switch (ctx.head.Pkt) {
    case MSGBLOCK:
        PutName(ctx.head.RealRcv, LocalNodeNameText().data());
        if (ctx.head.Type == UD_CHECK) return -1;
        if (ctx.pk.Seq != 0) return ProcessMsgData(ctx);
        {
            const int result = ProcessMsgReq(ctx);
            if (result == 0 && ctx.head.ClusterFlag != 0 && ctx.head.AckCode > 0) {
                const auto local = LocalNodeNameText();
                if (std::strncmp(ctx.head.GateName, local.data(), sizeof ctx.head.GateName) != 0)
                    SndDispatchPause(ctx, kDispatchPause);
                else
                    ClusMsgCtl_OnDispatchPause(ctx.head.ClusName, ctx.head.RcvQName, local.data(), kDispatchPause);
            }
            return result;
        }
    case MSGACK:
        if (ctx.head.Type != UD_CHECK) OnRcvMsgDataAck(ctx);
        return 1;
    case CHKREQ:
        if (ctx.head.Type != UD_CHECK) return -1;
        PutName(ctx.head.RealRcv, LocalNodeNameText().data());
        ProcessCheckPkt(ctx);
        return 0;
    case CHKACK:
        if (ctx.head.Type == UD_CHECK) OnRcvMsgCheckAck(ctx);
        return 1;
    default:
        return -1;
    }
}

void ServeGetters(const MsgPktCtx& ctx) {
    const int served = CheckMsgGetor(ctx.rcvQIdx, ctx.desIdx);
    if (served == 1) {
        View().Msg.RcvQTbl[ctx.rcvQIdx].NeedCheckMsgGetor = 1;
    } else if (served < 0) {
        ErrHere(0);
        WriteSysLog("ProcessMsgReq: CheckMsgGetor error, Ret = %d", served);
    }
}

// The context of a packet in host form; false when it is too short to be
// read as one.
bool CtxOfPacket(MsgPktCtx& ctx, int sipIdx, std::span<std::uint8_t> packet) {
    ctx.sipIdx = sipIdx;
    ctx.sip = SipRow(sipIdx);
    ctx.pkt = packet;
    ctx.head = HeadOf(packet);
    if (ctx.sip == nullptr || ctx.head.PktLen < kMinPktLen || static_cast<std::size_t>(ctx.head.PktLen) > packet.size())
        return false;
    if (ctx.head.Type != UD_CHECK) {
        if (ctx.head.PktLen < kMsgHeadLen) return false;
        ctx.pk = HostRecordAt<MSG_PK>(packet, kMsgPkOffset);
    }
    return true;
}

// Handles a packet and answers it.
void ServeMsgPkt(MsgPktCtx& ctx) {
    const int result = ProcessMsgPkt(ctx);
    if (result != 0) return;
    if (ctx.head.Pkt == MSGBLOCK) {
        SndAckPkt(ctx);
        if (ctx.serveGetters) ServeGetters(ctx);
    } else if (ctx.head.Pkt == CHKREQ) {
        SndCheckAck(ctx);
    }
}

// A request block with more of the line's input waiting waits here, with
// the data of the blocks that follow it in order. When its last block
// comes, the message is stored once, whole and ready, as one carried by its
// request block alone. When anything else comes first, or the wait for the
// line's next bytes ends, the request is served with the data of the blocks
// that followed it, all stored with the new message's units in one write,
// and the reception goes on from the next block.
struct PendingRequest {
    int sipIdx = -1;
    std::vector<std::uint8_t> request;   // host form
    std::int32_t nextSeq = 1;
    // The last block's head and MSG_PK, for its answer.
    UD_HEAD lastHead{};
    MSG_PK lastPk{};
    std::vector<char> data;   // of the request block, then of the blocks after it

    bool Empty() const { return sipIdx < 0; }
};

PendingRequest& Pending() {
    static PendingRequest pending;
    return pending;
}

bool SameName(const char* a, const char* b, std::size_t size) { return std::strncmp(a, b, size) == 0; }

// A request block of a buffer or event message of several blocks, with
// more of the line's input waiting: the blocks behind it may be there. A
// request that ends its read is served at once, while the rest of its
// message is still on its way: a sender that waits for the message's last
// answer then does not also wait for the request's work.
bool MayWait(const MsgPktCtx& ctx) {
    const bool type = ctx.head.Type == UD_BUFMSG || ctx.head.Type == UD_EVENTMSG;
    return type && ctx.head.Pkt == MSGBLOCK && ctx.pk.Seq == 0 && ctx.pk.BlkNum > 1 && ctx.head.ClusterFlag == 0 &&
           View().Krnl.Ctrl->Sys.GateWay == 0 && ctx.head.PktLen >= static_cast<std::int16_t>(kBlock0DataOffset) &&
           LineInputWaiting(ctx.sipIdx);
}

// Whether the block is the next of the waiting request's message (taken
// then; its last completes the message).
bool ContinuesPending(const MsgPktCtx& ctx) {
    PendingRequest& p = Pending();
    if (p.Empty() || ctx.sipIdx != p.sipIdx || ctx.head.Pkt != MSGBLOCK || ctx.pk.Seq != p.nextSeq ||
        ctx.pk.RcvQIdx >= 0 || ctx.pk.RcvMsgDesIdx >= 0)
        return false;
    const UD_HEAD rq = HeadOf(p.request);
    const MSG_PK rpk = HostRecordAt<MSG_PK>(p.request, kMsgPkOffset);
    const bool same = ctx.head.Type == rq.Type && SameName(ctx.head.src, rq.src, sizeof rq.src) &&
                      SameName(ctx.head.SndQName, rq.SndQName, sizeof rq.SndQName) &&
                      SameName(ctx.head.RcvQName, rq.RcvQName, sizeof rq.RcvQName) &&
                      std::memcmp(&ctx.pk.MsgSingleId, &rpk.MsgSingleId, sizeof rpk.MsgSingleId) == 0 &&
                      ctx.pk.MsgReqTime == rpk.MsgReqTime && ctx.pk.MsgReqId == rpk.MsgReqId &&
                      ctx.pk.SndWinIdx == rpk.SndWinIdx && ctx.pk.SndMsgIdx == rpk.SndMsgIdx &&
                      ctx.pk.BlkNum == rpk.BlkNum;
    const std::span<const char> data = BlockData(ctx, kMsgHeadLen);
    return same && p.data.size() + data.size() <= GatheredBlocks::kMostBytes;
}

void TakeIntoPending(const MsgPktCtx& ctx) {
    PendingRequest& p = Pending();
    const std::span<const char> data = BlockData(ctx, kMsgHeadLen);
    p.data.insert(p.data.end(), data.begin(), data.end());
    p.lastHead = ctx.head;
    p.lastPk = ctx.pk;
    ++p.nextSeq;
}

// Serves the waiting request with the data of the blocks that followed it:
// the request block is answered, then the last block taken with it, whose
// answer covers the others, while the reception goes on. complete: they
// are all of the message, which is stored whole and ready.
void ServePending(PendingRequest& p, bool complete) {
    MsgPktCtx ctx;
    if (!CtxOfPacket(ctx, p.sipIdx, p.request)) return;
    const bool following = p.nextSeq > 1;
    if (following) {
        ctx.withFollowing = true;
        ctx.wholeInPass = complete;
        ctx.followingData = p.data;
    }
    if (ProcessMsgPkt(ctx) != 0) return;
    const std::int32_t settled = complete ? kMsgReady : kMsgReceiving;
    const bool taken = following && ctx.des != nullptr && ctx.des->Status == settled && ctx.des->Rcv.AckCode == 0;
    // The blocks taken with the request are stored: an answer owed from
    // here on names the last of them.
    if (taken && !complete) ctx.des->Rcv.RcvSeq = p.nextSeq;
    SndAckPkt(ctx);   // a refused request ends the reception here
    if (taken) {
        std::array<std::uint8_t, kMsgHeadLen> ack{};
        MsgPktCtx last;
        last.sipIdx = p.sipIdx;
        last.sip = ctx.sip;
        last.pkt = ack;
        last.head = p.lastHead;
        PutName(last.head.RealRcv, LocalNodeNameText().data());
        last.head.AckCode = 0;
        last.pk = p.lastPk;
        last.pk.RcvQIdx = ctx.rcvQIdx;
        last.pk.RcvMsgDesIdx = ctx.desIdx;
        last.rcvQIdx = ctx.rcvQIdx;
        last.desIdx = ctx.desIdx;
        last.des = ctx.des;
        last.rcvIdx = ctx.rcvIdx;
        SndAckPkt(last);
    }
    if (ctx.serveGetters) ServeGetters(ctx);
}

// Serves the waiting request, which no longer waits. Its buffers then serve
// the next request that waits, so that a stream of such messages allocates
// nothing once they have grown.
void ServeTakenPending(bool complete) {
    PendingRequest taken = std::exchange(Pending(), PendingRequest{});
    ServePending(taken, complete);
    PendingRequest& next = Pending();
    if (!next.Empty()) return;
    taken.request.clear();
    taken.data.clear();
    next.request.swap(taken.request);
    next.data.swap(taken.data);
}

// The message of the waiting request is whole.
void CompletePending() { ServeTakenPending(true); }

// The request is served with what followed it; its next block comes later.
void SettlePending() {
    if (!Pending().Empty()) ServeTakenPending(false);
}

// The line whose blocks wait (a request with what followed it, or data
// blocks), -1 when none wait.
int HeldLine() {
    if (!Pending().Empty()) return Pending().sipIdx;
    return Gathered().Empty() ? -1 : Gathered().sipIdx;
}

// When the waiting blocks are written and answered if the line's next bytes
// have not come; unset until the line's input is spent.
std::chrono::steady_clock::time_point& HeldDue() {
    static std::chrono::steady_clock::time_point due{};
    return due;
}

void OnMsgPktToMe(int sipIdx, std::span<std::uint8_t> packet) {
    MsgPktCtx ctx;
    if (!CtxOfPacket(ctx, sipIdx, packet)) return;
    if (ContinuesPending(ctx)) {
        TakeIntoPending(ctx);
        if (ctx.pk.Seq == ctx.pk.BlkNum - 1) CompletePending();
        return;
    }
    SettlePending();
    // Only data blocks may follow the blocks gathered on the line.
    if (ctx.head.Pkt != MSGBLOCK || ctx.head.Type == UD_CHECK || ctx.pk.Seq == 0) SettleGathered();
    if (MayWait(ctx)) {
        PendingRequest& p = Pending();
        p.sipIdx = sipIdx;
        p.request.assign(packet.begin(), packet.begin() + ctx.head.PktLen);
        const std::span<const char> first = BlockData(ctx, kBlock0DataOffset);
        p.data.assign(first.begin(), first.end());
        return;
    }
    ServeMsgPkt(ctx);
}

}  // namespace

void SettleGatheredBlocks() {
    HeldDue() = {};
    SettlePending();
    SettleGathered();
}

void AwaitLineBytes(int sipIdx) {
    if (HeldLine() == sipIdx) HeldDue() = std::chrono::steady_clock::now() + g_restOfMessageWait;
}

std::optional<std::chrono::microseconds> HeldBlocksDueIn() {
    const int line = HeldLine();
    if (line < 0) return std::nullopt;
    // A pass cut short by the line's budget goes on with the line's bytes
    // at once: nothing is due while they wait.
    if (LineInputWaiting(line)) return g_restOfMessageWait;
    const auto due = HeldDue();
    if (due == std::chrono::steady_clock::time_point{}) return std::chrono::microseconds(0);
    const auto left = due - std::chrono::steady_clock::now();
    return left.count() > 0 ? std::chrono::ceil<std::chrono::microseconds>(left) : std::chrono::microseconds(0);
}

std::chrono::microseconds SetRestOfMessageWait(std::chrono::microseconds wait) {
    return std::exchange(g_restOfMessageWait, wait);
}

bool SettleHeldBlocks() {
    if (HeldLine() < 0) return false;
    SettleGatheredBlocks();
    return true;
}

void SndDispatchPause(const MsgPktCtx& ctx, int reason) {
    std::uint8_t pause[kUdHeadSize] = {};
    UD_HEAD head = ctx.head;
    head.Type = UD_DISPATCH;
    head.Pkt = static_cast<std::uint8_t>(reason);
    head.PktLen = static_cast<std::int16_t>(kUdHeadSize);
    head.AckCode = 0;
    SwapPktSrcDest(head);
    PutHead(pause, head);
    SendOrQueue(ctx.sipIdx, pause, head.BlkTimeout, "SndDispatchPause");
}

void zor_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) {
    if (packet.size() < kUdHeadSize) return;
    const UD_HEAD head = HeadOf(packet);
    const auto local = LocalNodeNameText();
    if (std::strncmp(head.dest, local.data(), sizeof head.dest) == 0)
        OnMsgPktToMe(sipIdx, packet);
    else
        zor_onrouted(sipIdx, packet);
}
