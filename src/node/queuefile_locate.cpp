/*
 * Turns a queue index and a descriptor index into the place of a message's first unit. Both
 * functions walk the tables of the process view in the same order: queue row, descriptor row, then
 * the head of the descriptor's unit chain, with every index held against its table's count. The
 * queue's save mode then decides whether the caller gets a pointer into shared memory or a file
 * path with a unit index.
 */
#include "node/queuefile_locate.h"

#include <cstring>

#include "node/segments.h"

namespace {

constexpr int32_t kSaveDisk = 1;

// Takes 64 bits so that a queue's base plus an index cannot overflow before the check. A count of
// 0 or less refuses every index.
bool Below(int64_t index, int64_t count) { return index >= 0 && index < count; }

// The path may fill the field with no NUL after it, so the field's size bounds the length.
std::string PathOf(const char (&field)[kFilePathSize]) {
    return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

bool LocateRcvFirstUnit(int rcvQIdx, int desIdx, FirstUnit& out) {
    const MsgShmView& msg = View().Msg;
    out = FirstUnit{};
    if (msg.Head == nullptr || msg.RcvQTbl == nullptr || msg.RecvQueue == nullptr ||
        msg.RcvMsgDes == nullptr || !Below(rcvQIdx, msg.Head->RcvQueNum))
        return false;
    const RcvQ& q = msg.RcvQTbl[rcvQIdx];
    const RecvQueueRecord& rec = msg.RecvQueue[rcvQIdx];
    // A queue's descriptors are a run of one shared table: with MsgDesPtr 100, index 5 is row 105.
    // The index must lie inside the queue's count as well as the row inside the table, or it would
    // reach another queue's rows.
    const int64_t desRow = static_cast<int64_t>(q.MsgDesPtr) + desIdx;
    if (!Below(desIdx, rec.QueRecordNum) || !Below(desRow, msg.Head->RcvMsgDesNum)) return false;
    out.des = &msg.RcvMsgDes[desRow];
    const int32_t unit = out.des->UnitsLinkHandle.Head;
    const int64_t row = static_cast<int64_t>(q.DataUnitPtr) + unit;
    // From here on a false return leaves out.des set, so callers may use out only after true.
    if (!Below(unit, rec.QueSpaceSize)) return false;
    if (rec.QueSaveMode == kSaveDisk) {
        if (msg.RcvFileUnitHead == nullptr || !Below(row, msg.Head->RcvUnitHeadNum)) return false;
        out.head = reinterpret_cast<DataFileUnitHead*>(msg.RcvFileUnitHead) + row;
        out.fileUnit = unit;
        out.dataFile = PathOf(q.DataFile);
        // The handle word holds an index of the opening process's own table,
        // not a descriptor of this process: the reader opens its own.
        out.openFd = 0;
        return true;
    }
    if (msg.DataUnitTbl == nullptr || !Below(row, msg.Head->DataUnitNum)) return false;
    out.mem = &msg.DataUnitTbl[row];
    return true;
}

bool LocateSndFirstUnit(int sndQIdx, int desIdx, FirstUnit& out) {
    const ProcessView& view = View();
    const MsgShmView& msg = view.Msg;
    out = FirstUnit{};
    if (msg.Head == nullptr || msg.SndQ == nullptr || msg.SendQueue == nullptr ||
        msg.SndMsgDes == nullptr || !Below(sndQIdx, msg.Head->SndQueNum))
        return false;
    const SND_Q& q = msg.SndQ[sndQIdx];
    const SendQueueRecord& rec = msg.SendQueue[sndQIdx];
    const int64_t desRow = static_cast<int64_t>(q.MsgDesPtr) + desIdx;
    if (!Below(desIdx, rec.QueRecordNum) || !Below(desRow, msg.Head->SndMsgDesNum)) return false;
    out.des = &msg.SndMsgDes[desRow];
    const int32_t unit = out.des->UnitsLinkHandle.Head;
    if (rec.QueSaveMode == kSaveDisk) {
        const int64_t row = static_cast<int64_t>(q.DataFileUnitHeadPtr) + unit;
        if (msg.SndFileUnitHead == nullptr || !Below(unit, rec.QueSpaceSize) ||
            !Below(row, msg.Head->SndUnitHeadNum))
            return false;
        out.head = reinterpret_cast<DataFileUnitHead*>(msg.SndFileUnitHead) + row;
        out.fileUnit = unit;
        out.dataFile = PathOf(q.DataFile);
        // The handle word holds an index of the opening process's own table,
        // not a descriptor of this process: the reader opens its own.
        out.openFd = 0;
        return true;
    }
    // A Buff send queue keeps the SndBuf chain the message came in.
    const ApiShmView& api = view.Api;
    if (api.Head == nullptr || api.SndBuf == nullptr || !Below(unit, api.Head->SendBufferNum))
        return false;
    // The unit is an index into the whole SndBuf pool, with no base added from the queue row.
    out.mem = &api.SndBuf[unit];
    return true;
}
