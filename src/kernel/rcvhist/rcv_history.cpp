// The receive history's tables, their files, and the requests and checks
// recorded in them.
#include "kernel/rcvhist/rcv_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "kernel/kernel_trace.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/snd_slot.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"
#include "node/queuefile.h"

namespace {

// The kept descriptors of zor_old_msg and zor_rcv_msg; -1 until first used.
int& OldMsgFd() {
    static int fd = -1;
    return fd;
}
int& RcvMsgFd() {
    static int fd = -1;
    return fd;
}

bool SameName(const char* a, const char* b, std::size_t size) { return std::strncmp(a, b, size) == 0; }

bool SameId(const ZORMSG_ID& a, const ZORMSG_ID& b) {
    return a.time == b.time && a.id == b.id && a.rgsLoc == b.rgsLoc;
}

// Writes size bytes at offset through the kept handle, opened at first use
// (the file must exist: the start command made it). Records are rewritten
// in place: the file is opened as one, so that a record a kill cuts between
// two pages is kept whole. A write that fails for want of room logs the
// no-room code: the receive path answers it as recoverable.
int WriteAt(int& fd, const std::string& path, const void* data, std::size_t size, off_t offset, const char* who) {
    if (fd < 0) {
        fd = OpenRecordFile(path.c_str());
        if (fd < 0) {
            ErrHere(kErrFileOpen);
            WriteSysLog("%s: open file [%s] error.", who, path.c_str());
            return -1;
        }
    }
    if (::WriteAt(fd, data, size, offset) != 0) {
        const int err = errno;
        ErrHere(WriteFailCode(err));
        WriteSysLog("%s: fwrite error, offset=%lld, errno = %d.", who, static_cast<long long>(offset), err);
        return -1;
    }
    return 0;
}

RcvPriorityEntry* PriorityOf(RcvHistory& rec, std::int32_t priority) {
    if (priority < 0 || priority >= kPriorityRowsPerQueue) return nullptr;
    return &rec.RcvPriority[priority];
}

}  // namespace

int RcvHistoryCount() {
    const MsgShmView& m = View().Msg;
    return m.Head == nullptr || m.RcvHistory == nullptr ? 0 : std::max(m.Head->RcvHistoryNum, 0);
}

int RcvMsgsPerHistory() {
    const MsgShmView& m = View().Msg;
    const int rows = RcvHistoryCount();
    return rows == 0 || m.RcvMsg == nullptr ? 0 : std::max(m.Head->RcvMsgNum, 0) / rows;
}

RcvHistory* RcvHistoryRow(int rcvIdx) {
    if (rcvIdx < 0 || rcvIdx >= RcvHistoryCount()) return nullptr;
    return reinterpret_cast<RcvHistory*>(View().Msg.RcvHistory) + rcvIdx;
}

RCV_MSG* RcvMsgRow(int rcvIdx, int entryIdx) {
    const int per = RcvMsgsPerHistory();
    if (RcvHistoryRow(rcvIdx) == nullptr || entryIdx < 0 || entryIdx >= per) return nullptr;
    return reinterpret_cast<RCV_MSG*>(View().Msg.RcvMsg) + static_cast<std::ptrdiff_t>(rcvIdx) * per + entryIdx;
}

int WriteRcvNode(int rcvIdx) {
    const RcvHistory* rec = RcvHistoryRow(rcvIdx);
    if (rec == nullptr) return -1;
    return WriteAt(OldMsgFd(), View().OldMsgFile, rec, sizeof *rec, off_t{rcvIdx} * kRcvHistorySize,
                   "WriteRcvNode");
}

int WriteRcvPriority(int rcvIdx, int priority) {
    const RcvHistory* rec = RcvHistoryRow(rcvIdx);
    if (rec == nullptr || priority < 0 || priority >= kPriorityRowsPerQueue) return -1;
    const auto within = static_cast<off_t>(offsetof(RcvHistory, RcvPriority) +
                                           static_cast<std::size_t>(priority) * sizeof(RcvPriorityEntry));
    return WriteAt(OldMsgFd(), View().OldMsgFile, &rec->RcvPriority[priority], sizeof(RcvPriorityEntry),
                   off_t{rcvIdx} * kRcvHistorySize + within, "WriteRcvPriority");
}

int WriteRcvMsg(int rcvIdx, int entryIdx) {
    const RCV_MSG* entry = RcvMsgRow(rcvIdx, entryIdx);
    if (entry == nullptr) return -1;
    const off_t k = off_t{rcvIdx} * RcvMsgsPerHistory() + entryIdx;
    return WriteAt(RcvMsgFd(), View().RcvMsgFile, entry, sizeof *entry, k * kRcvMsgSize, "WriteRcvMsg");
}

void CloseRcvHistoryFiles() {
    CloseRecordFile(std::exchange(OldMsgFd(), -1));
    CloseRecordFile(std::exchange(RcvMsgFd(), -1));
}

int GetRcvIdx(const char* srcNode, const char* sndQName, const char* rcvQName) {
    const int rows = RcvHistoryCount();
    for (int i = 0; i < rows; ++i) {
        RcvHistory& rec = *RcvHistoryRow(i);
        if (rec.Used != 0) {
            if (SameName(rec.SndNode, srcNode, sizeof rec.SndNode) &&
                SameName(rec.SndQName, sndQName, sizeof rec.SndQName))
                return i;
            continue;
        }
        PutName(rec.SndNode, srcNode);
        PutName(rec.SndQName, sndQName);
        PutName(rec.RcvQName, rcvQName);
        rec.Used = 1;
        if (WriteRcvNode(i) != 0) {
            ErrHere(-1);
            WriteSysLog("GetRcvIdx: WriteRcvNode error.");
            return -1;
        }
        return i;
    }
    ErrHere(2);
    WriteSysLog("GetRcvIdx found rcvmsgidtbl not enough, max = %d.", rows);
    return -2;
}

namespace {

// A message's entry of the history and its priority, with what they held
// before a request changed them.
struct MessageRows {
    RCV_MSG& entry;
    RcvPriorityEntry& prior;
    const RCV_MSG entryBefore;
    const RcvPriorityEntry priorBefore;
};

std::optional<MessageRows> RowsOf(const MsgDes& des) {
    RcvHistory* rec = RcvHistoryRow(des.Rcv.RcvIdx);
    RCV_MSG* entry = RcvMsgRow(des.Rcv.RcvIdx, des.SndMsgIdx);
    RcvPriorityEntry* prior = rec == nullptr ? nullptr : PriorityOf(*rec, des.prior);
    if (entry == nullptr || prior == nullptr) return std::nullopt;
    return MessageRows{*entry, *prior, *entry, *prior};
}

// The entry, then its priority: all of the record that a request changes.
// When the priority cannot be written, the entry goes back to before (in
// memory and, written once more, in its file), so the files never say a
// message was taken that the priority does not: what failed was not taken.
int WriteBoth(const MsgDes& des, MessageRows& rows) {
    if (WriteRcvMsg(des.Rcv.RcvIdx, des.SndMsgIdx) != 0) {
        ErrHere(-1);
        WriteSysLog("RgsMsgId: WriteRcvMsg error.");
        rows.entry = rows.entryBefore;
        rows.prior = rows.priorBefore;
        return -1;
    }
    if (WriteRcvPriority(des.Rcv.RcvIdx, des.prior) != 0) {
        ErrHere(-1);
        WriteSysLog("RgsMsgId: WriteRcvNode error.");
        rows.entry = rows.entryBefore;
        rows.prior = rows.priorBefore;
        if (WriteRcvMsg(des.Rcv.RcvIdx, des.SndMsgIdx) != 0) {
            ErrHere(-1);
            WriteSysLog("RgsMsgId: entry %d of history %d could not be put back in its file.", des.SndMsgIdx,
                        des.Rcv.RcvIdx);
        }
        return -1;
    }
    return 0;
}

}  // namespace

void NameMessage(RCV_MSG& entry, const MsgDes& des, int rcvIdx, std::int32_t status) {
    entry.Status = status;
    entry.ChkFlag = 0;
    entry.MsgReqTime = des.MsgReqTime;
    entry.MsgReqId = des.MsgReqId;
    entry.MsgSingleId = des.MsgId;
    entry.RcvIdx = rcvIdx;
}

int RgsMsgId(const MsgDes& des, std::int32_t verifyId, std::int32_t status) {
    std::optional<MessageRows> rows = RowsOf(des);
    if (!rows) return -1;
    NameMessage(rows->entry, des, des.Rcv.RcvIdx, status);
    rows->prior.VerifyId = verifyId;
    rows->prior.MsgReqTime = des.MsgReqTime;
    rows->prior.MsgReqId = des.MsgReqId;
    rows->prior.Status = status;
    // Not on disk: the request was not taken, and its sender tries again.
    return WriteBoth(des, *rows);
}

int RgsMsgStatus(const MsgDes& des, std::int32_t status, bool priorityTaken) {
    std::optional<MessageRows> rows = RowsOf(des);
    if (!rows) return -1;
    // Only what still names this message: a later request may have taken
    // the entry or the priority meanwhile. The priority's request pair does
    // not tell, since every check of the priority moves it on.
    const bool entryNamed = SameId(rows->entry.MsgSingleId, des.MsgId);
    // A message received whole was named received on arrival: its end
    // changes nothing, and the records on disk already say so.
    if ((!entryNamed || rows->entry.Status == status) && (priorityTaken || rows->prior.Status == status)) return 0;
    if (entryNamed) rows->entry.Status = status;
    if (!priorityTaken) rows->prior.Status = status;
    return WriteBoth(des, *rows);
}

int ForgetRcvMsg(const MsgDes& des) {
    std::optional<MessageRows> rows = RowsOf(des);
    if (!rows) return -1;
    if (SameId(rows->entry.MsgSingleId, des.MsgId)) {
        rows->entry = RCV_MSG{};
        rows->entry.RcvIdx = rows->entryBefore.RcvIdx;
    }
    // As when the sender resets the priority: its next request is taken.
    if (rows->prior.Status == kRcvReceiving) rows->prior.Status = kRcvFailed;
    return WriteBoth(des, *rows);
}

int MsgReqVerify(const RequestToVerify& req) {
    RcvHistory* rec = RcvHistoryRow(req.rcvIdx);
    RcvPriorityEntry* prior = rec == nullptr ? nullptr : PriorityOf(*rec, req.priority);
    const int per = RcvMsgsPerHistory();
    if (req.sndMsgIdx < 0 || req.sndMsgIdx > per - 1) {
        ErrHere(-1);
        WriteSysLog("MsgReqVerify: config max rcv histroty msg num is not enough,%d < %d.", per, req.sndMsgIdx + 1);
        return -1;
    }
    if (prior == nullptr) {
        ErrHere(-1);
        WriteSysLog("MsgReqVerify: priority %d out of range.", req.priority);
        return -1;
    }
    if (MsgReq_Cmp(req.msgReqTime, req.msgReqId, prior->MsgReqTime, prior->MsgReqId) <= 0) {
        ErrHere(-1);
        WriteSysLog("MsgReqVerify: MsgReq_Cmp find msg req id not valid, <%d,%d> ==> <%d, %d>, MsgId = <%d,%d,%d>.",
                    prior->MsgReqTime, prior->MsgReqId, req.msgReqTime, req.msgReqId, req.msgId.time, req.msgId.id,
                    req.msgId.rgsLoc);
        return -1;
    }
    if (!req.cluster && req.msgReqVerifyId != NextMsgReqVerifyId(prior->VerifyId)) {
        if (DbgHere())
            WriteDbgLog(2, kDbgHist, "MsgReqVeiry: find verify id not incread by one, %d=>%d", prior->VerifyId,
                        req.msgReqVerifyId);
        return -1;
    }
    if (prior->Status == kRcvReceiving) {
        ErrHere(-1);
        WriteSysLog("MsgReqVeiry: find last msg of this priority not rcv over, MsgId = <%d,%d,%d>.", req.msgId.time,
                    req.msgId.id, req.msgId.rgsLoc);
        return -1;
    }
    return 0;
}

RCV_MSG* GetRcvMsg(int rcvIdx, const MSG_CHECK& entry) {
    RCV_MSG* at = RcvMsgRow(rcvIdx, entry.SndMsgIdx);
    if (at == nullptr) return nullptr;
    if (SameId(at->MsgSingleId, entry.MsgSingleId)) return at;
    const int per = RcvMsgsPerHistory();
    for (int k = 0; k < per; ++k) {
        RCV_MSG* other = RcvMsgRow(rcvIdx, k);
        if (k == entry.SndMsgIdx || !SameId(other->MsgSingleId, entry.MsgSingleId)) continue;
        // The sender moved the message to another slot: its entry follows,
        // and both positions are written back together.
        std::swap(*at, *other);
        if (WriteRcvMsg(rcvIdx, entry.SndMsgIdx) != 0 || WriteRcvMsg(rcvIdx, k) != 0) {
            ErrHere(-1);
            WriteSysLog("GetRcvMsg: WriteRcvMsg error, RcvIdx=%d, swapped %d<=>%d.", rcvIdx, entry.SndMsgIdx, k);
        }
        return at;
    }
    return nullptr;
}

int RgsMsgCheck(int rcvIdx, const MSG_CHECK& entry, const std::int32_t checkId[2]) {
    RcvHistory* rec = RcvHistoryRow(rcvIdx);
    RcvPriorityEntry* prior = rec == nullptr ? nullptr : PriorityOf(*rec, entry.PriorityIdx);
    if (prior == nullptr) return -1;
    prior->MsgReqTime = checkId[0];
    prior->MsgReqId = checkId[1];
    if (rec->Used != 0)
        if (RCV_MSG* msg = GetRcvMsg(rcvIdx, entry); msg != nullptr) msg->ChkFlag = 1;
    if (WriteRcvNode(rcvIdx) != 0) {
        ErrHere(-1);
        WriteSysLog("RgsMsgId: WriteRcvNode error.");
        return -1;
    }
    return 0;
}

namespace {

// Whether another message of the descriptor's sender queue and priority is
// being received in the queue: once a reset gave this one up, a later
// request may have taken the priority, whose state is then not this
// message's to end. The caller holds the receive queues.
bool PriorityTakenByAnother(int rcvQIdx, const MsgDes& des) {
    RcvQueue q;
    std::vector<int> receiving;
    if (!GetRcvQueue(rcvQIdx, q) || !DesList(q, q.q->RcvMsgsLinkHandle, receiving)) return false;
    for (const int d : receiving) {
        const MsgDes& other = q.des[d];
        if (&other != &des && other.prior == des.prior && SameName(other.SrcNode, des.SrcNode, sizeof des.SrcNode) &&
            SameName(other.Rcv.SndQName, des.Rcv.SndQName, sizeof des.Rcv.SndQName))
            return true;
    }
    return false;
}

}  // namespace

int RgsMsgEnd(int rcvQIdx, const MsgDes* des, int status) {
    // A message that never got a history record (a local put) has none to end.
    if (des == nullptr || RcvHistoryRow(des->Rcv.RcvIdx) == nullptr || des->SrcNode[0] == '\0') return 0;
    return RgsMsgStatus(*des, status, PriorityTakenByAnother(rcvQIdx, *des));
}
