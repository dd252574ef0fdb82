// Processing marks of received files got inside a transaction. The
// process's own attachment maps the message segment read-only, so a mark on
// a memory queue is written through a writable mapping of its own.
#include "api/tx_marks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/sem_lock.h"
#include "kernel/records/trans_records.h"
#include "node/env.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/queuefile.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"

namespace {

// The message's ZORMSG_INFO stands at the start of its first data unit, in memory and in the data
// file alike, so both writers use this offset.
constexpr std::size_t kReportTypeOffset = offsetof(ZORMSG_INFO, ReportType);
constexpr int32_t kSaveDisk = 1;

// The sum is taken in 64 bits, so two large int values cannot wrap. With size 100, first 90 and
// count 10 fit; first 91 does not.
bool Fits(std::int64_t first, std::int64_t count, std::int64_t size) {
    return first >= 0 && count >= 0 && first + count <= size;
}

// The first data unit (an index into the queue's slice) of the message the
// slot's transaction holds from the queue; -1 when there is none.
int HeldFirstUnit(const MsgShmView& msg, int slot, int rcvQIdx, const ZORMSG_ID& msgId) {
    const RcvQ& q = msg.RcvQTbl[rcvQIdx];
    const int count = msg.RecvQueue[rcvQIdx].QueRecordNum;
    // The queue's descriptors are a slice of one shared table; the slice must lie inside it before
    // a pointer into it is formed.
    if (!Fits(q.MsgDesPtr, count, msg.Head->RcvMsgDesNum)) return -1;
    const MsgDes* des = msg.RcvMsgDes + q.MsgDesPtr;
    const auto& row = reinterpret_cast<const Trans_Info_Tbl*>(msg.TransInfo)[slot];
    // The first entry for the queue decides: when its list lacks the message, the search ends with
    // -1 and later entries are not tried.
    for (const TransGetEntry& entry : row.Get) {
        if (entry.RcvQIndex != rcvQIdx) continue;
        int d = entry.RcvMsgLinkHead.Head;
        // Links are indexes within the queue's slice. Both d and the number of steps are bounded
        // by count, so a broken or circular list ends: with count 4, at most 4 descriptors are
        // visited.
        for (int steps = 0; d >= 0 && d < count && steps < count; ++steps, d = des[d].Next)
            if (std::memcmp(&des[d].MsgId, &msgId, sizeof msgId) == 0) return des[d].UnitsLinkHandle.Head;
        return -1;
    }
    return -1;
}

int MarkInMemory(const MsgShmView& msg, int rcvQIdx, int unit, std::int32_t mark) {
    const RcvQ& q = msg.RcvQTbl[rcvQIdx];
    // unit counts from the queue's own first unit, so the table must reach one past it:
    // DataUnitPtr 20 and unit 3 need at least 24 units.
    if (msg.DataUnitTbl == nullptr || !Fits(q.DataUnitPtr, unit + 1, msg.Head->DataUnitNum)) {
        ErrHere(3);
        WriteSysLog("SetFileOptFlag: unit [%d] of RcvQ[%d] is not in the message segment", unit, rcvQIdx);
        return -1;
    }
    // Beside the process's read-only attachment, which the node's segment
    // table keeps as its one handle of the segment.
    const auto name = platform::KernelObjectName(Env().IpcKeyPath, "SHM", kMsgShmId);
    platform::SharedMemory writable;
    if (!name || platform::SharedMemory::Open(*name, platform::ShmAccess::kReadWrite, &writable) !=
                     platform::IpcStatus::kOk) {
        ErrHere(kZorErrAttach);
        WriteSysLog("SetFileOptFlag: open the message segment writable error, [%s]-%c.",
                    Env().IpcKeyPath.c_str(), kMsgShmId);
        return -1;
    }
    // The two mappings have different addresses but the same layout, so the distance from the
    // segment's start is measured in the read-only one and applied to the writable one.
    const auto offset = static_cast<std::size_t>(
        reinterpret_cast<const std::byte*>(msg.DataUnitTbl[q.DataUnitPtr + unit].data) -
        reinterpret_cast<const std::byte*>(msg.Head)) + kReportTypeOffset;
    // The whole 4-byte word must lie inside the mapping, not just its first byte.
    if (offset + sizeof(std::int32_t) > writable.size()) return -1;
    std::byte* word = static_cast<std::byte*>(writable.data()) + offset;
    std::int32_t value = 0;
    std::memcpy(&value, word, sizeof value);
    // ORing keeps the marks of earlier steps: a stored 1 with mark 2 becomes 3.
    value |= mark;
    std::memcpy(word, &value, sizeof value);
    return 0;
}

// Reads the word, ORs it and writes it back as separate steps, so it relies on the semaphore
// member SetFileOptFlag holds; otherwise two callers could lose each other's marks.
int MarkInFile(const RecvQueueRecord& rec, int unit, std::int32_t mark) {
    const std::string path = QueueFilePath(kRcvDataFilePrefix, rec.QueRcvName);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("SetFileOptFlag: open [%s] error", path.c_str());
        return -1;
    }
    // unit is widened before the multiplication, so the product is computed in off_t and not in
    // int.
    const off_t at = static_cast<off_t>(unit) * kDataUnitSize + static_cast<off_t>(kReportTypeOffset);
    std::int32_t value = 0;
    int result = 0;
    if (pread(fd, &value, sizeof value, at) != static_cast<ssize_t>(sizeof value)) {
        ErrHere(kErrFileRead);
        WriteSysLog("SetFileOptFlag: read [%s] error", path.c_str());
        result = -1;
    } else {
        value |= mark;
        // A short write counts as a failure too, since the mark would be incomplete.
        if (pwrite(fd, &value, sizeof value, at) != static_cast<ssize_t>(sizeof value)) {
            ErrHere(kErrFileWrite);
            WriteSysLog("SetFileOptFlag: write [%s] error", path.c_str());
            result = -1;
        }
    }
    // Reached after success and after a failed read or write, so the descriptor is closed on each
    // path once open has succeeded.
    close(fd);
    return result;
}

}  // namespace

// Outside a transaction the default slot of -1 makes MarkDone do nothing. Inside one, an unknown
// queue gives a negative index, which SetFileOptFlag refuses.
TxMarkTarget MarkTargetOf(const ZOR_ID* id, const char* queName) {
    if (id->transFlag != 1) return {};
    return {id->rgsLoc, GetRcvQIndex(queName)};
}

int SetFileOptFlag(int slot, int rcvQIdx, const ZORMSG_ID& msgId, int32_t mark) {
    // Held until the function returns, so the unit found by HeldFirstUnit is marked under the same
    // hold of the lock.
    SemMemberLock lock(kSemRcvQue);
    if (!lock.held()) {
        ErrHere(kZorErrSemP);
        WriteSysLog("SetFileOptFlag: Zor_SemP error, semid=%d, offset=%d.", View().SemSet, kSemRcvQue);
        return -1;
    }
    const MsgShmView& msg = View().Msg;
    // Slot and queue index are checked against the segment's own counts before either is used to
    // index a table.
    if (msg.Head == nullptr || msg.RcvQTbl == nullptr || msg.RecvQueue == nullptr || msg.RcvMsgDes == nullptr ||
        msg.TransInfo == nullptr || slot < 0 || slot >= msg.Head->TransNum || rcvQIdx < 0 ||
        rcvQIdx >= msg.Head->RcvQueNum)
        return -1;
    const int unit = HeldFirstUnit(msg, slot, rcvQIdx, msgId);
    const RecvQueueRecord& rec = msg.RecvQueue[rcvQIdx];
    // Takes in both the -1 of HeldFirstUnit and an index beyond the queue's space; nothing is
    // written for either.
    if (unit < 0 || unit >= rec.QueSpaceSize) return 0;
    return rec.QueSaveMode == kSaveDisk ? MarkInFile(rec, unit, mark) : MarkInMemory(msg, rcvQIdx, unit, mark);
}

int MarkDone(ZOR_ID* id, const TxMarkTarget& target, const ZORMSG_INFO& info, int32_t mark) {
    // Returns before the semaphore is touched, so a get outside a transaction pays nothing for
    // marking.
    if (target.slot < 0) return 0;
    if (SetFileOptFlag(target.slot, target.rcvQIdx, info.MsgId, mark) != 0)
        return ApiFail(id, kZorErrWriteFile, "SetFileOptFlag fail!");
    return 0;
}
