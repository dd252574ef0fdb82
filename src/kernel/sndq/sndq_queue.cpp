/*
 * Turns a send queue's index into a bounds-checked view of its slices of shared memory, on which
 * the other send-queue operations work. GetSndQueue builds that view afresh for each call, and the
 * SndQueue methods and ReadSndUnit then index through it without checking the slices again. The
 * view holds pointers, not copies, so changes made through it land in the segment. Separately, the
 * work-list functions link a queue's window in or out as its message count leaves or reaches zero.
 */
#include "kernel/sndq/sndq_queue.h"

#include <algorithm>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/sched_records.h"
#include "node/log.h"

namespace {

bool Refuse(int sndQIdx, const char* what) {
    ErrHere(3);
    WriteSysLog("SndQ[%d]: %s does not fit the message segment.", sndQIdx, what);
    return false;
}

// The active-window list, when its head fits the window table.
LinkHead* WorkList() {
    // The nodes are send windows numbered like their queues, hence the limit of SndQueNum.
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.ActiveSndWin == nullptr || msg.SndWin == nullptr) return nullptr;
    LinkHead* list = msg.ActiveSndWin;
    return GoodListHead(*list, msg.Head->SndQueNum, kSndWinSize, 0) ? list : nullptr;
}

}  // namespace

int SndQueue::UnitPool() const {
    const ApiShmView& api = View().Api;
    return disk ? unitCount : (api.Head ? api.Head->SendBufferNum : 0);
}

// Does no range check: callers compare unit with UnitPool() first. A Disk index counts within the
// queue's own slice, a Buff index within the whole SndBuf pool.
int32_t SndQueue::UnitNext(int unit) const {
    return disk ? heads[unit].Next : View().Api.SndBuf[unit].Next;
}

// Looks at the direct neighbours only, without walking the list. A descriptor 4 alone on its list
// has kNoLink on both sides, so both Head and Tail must be 4.
bool SndQueue::OnList(const LinkHead& list, int i) const {
    if (!ValidDes(i)) return false;
    const int prev = des[i].Prev;
    const int next = des[i].Next;
    const bool linkedBefore = prev == kNoLink ? list.Head == i : ValidDes(prev) && des[prev].Next == i;
    const bool linkedAfter = next == kNoLink ? list.Tail == i : ValidDes(next) && des[next].Prev == i;
    return linkedBefore && linkedAfter;
}

void SndQueue::InsertAfter(LinkHead& list, int prev, int i) const {
    InsertDesAfter({des, static_cast<std::size_t>(desCount)}, list, prev, i);
}

bool GetSndQueue(int sndQIdx, SndQueue& out) {
    // An early refusal thus leaves desCount and prioCount at 0, and ValidDes and ValidPrior reject
    // every index.
    out = SndQueue{};
    const ProcessView& view = View();
    const MsgShmView& msg = view.Msg;
    if (msg.Head == nullptr || msg.SndQ == nullptr || msg.SendQueue == nullptr ||
        msg.SndMsgDes == nullptr || msg.PriorityDesTbl == nullptr || sndQIdx < 0 ||
        sndQIdx >= msg.Head->SndQueNum)
        return Refuse(sndQIdx, "the queue index");
    SND_Q& q = msg.SndQ[sndQIdx];
    const SendQueueRecord& rec = msg.SendQueue[sndQIdx];
    if (!SliceFits(q.MsgDesPtr, rec.QueRecordNum, msg.Head->SndMsgDesNum))
        return Refuse(sndQIdx, "the descriptor slice");
    if (msg.SndFileUnitHead == nullptr ||
        !SliceFits(q.DataFileUnitHeadPtr, rec.QueSpaceSize, msg.Head->SndUnitHeadNum))
        return Refuse(sndQIdx, "the unit-head slice");
    if (!SliceFits(q.PriorityPtr, kPriorityRowsPerQueue, msg.Head->PriorityNum))
        return Refuse(sndQIdx, "the priority rows");
    if (view.Api.Head == nullptr || view.Api.SndBuf == nullptr) return Refuse(sndQIdx, "SndBuf");
    out.idx = sndQIdx;
    out.q = &q;
    out.rec = &rec;
    out.des = msg.SndMsgDes + q.MsgDesPtr;
    out.desCount = rec.QueRecordNum;
    out.disk = rec.QueSaveMode == 1;
    // The cast applies before the addition, so the offset counts unit heads.
    out.heads = reinterpret_cast<DataFileUnitHead*>(msg.SndFileUnitHead) + q.DataFileUnitHeadPtr;
    out.unitCount = rec.QueSpaceSize;
    out.prio = msg.PriorityDesTbl + q.PriorityPtr;
    // A negative PriorNum becomes 0: no priority is valid then and the loop below checks no row.
    out.prioCount = std::clamp(rec.PriorNum, 0, kMaxPriorPerQueue);
    // A refusal from here on leaves out filled in, so only the result tells whether it may be
    // used.
    if (!GoodListHead(q.FreeMsgLinkHead, out.desCount, kMsgDesSize, 0) ||
        !GoodListHead(q.FreeFileIdxLinkHead, out.unitCount, kDataFileUnitHeadSize, 0))
        return Refuse(sndQIdx, "a list head");
    for (int p = 0; p < out.prioCount; ++p) {
        const PriorityDes& row = out.prio[p];
        for (const LinkHead* list : {&row.WaitingMsgs, &row.SndingMsgs, &row.WaitResMsgs})
            if (!GoodListHead(*list, out.desCount, kMsgDesSize, 0)) return Refuse(sndQIdx, "a priority list");
    }
    return true;
}

bool ReadSndUnit(const SndQueue& q, int unit, int dataFd, DataUnit& out) {
    if (unit < 0 || unit >= q.UnitPool()) return false;
    if (q.disk) {
        if (ReadAt(dataFd, &out, sizeof out, static_cast<int64_t>(unit) * kDataUnitSize) != 0) return false;
        // The length comes from the unit head in memory, replacing the one just read with the
        // data.
        out.Len = q.heads[unit].Len;
    } else {
        out = View().Api.SndBuf[unit];
    }
    // Callers copy Len bytes out of the unit, so it must stay within the unit's data.
    out.Len = std::clamp(out.Len, 0, kUnitDataSize);
    return true;
}

void JoinSndWinWorkList(int sndQIdx) {
    // Without a usable list nothing is linked and nothing is logged here.
    if (LinkHead* list = WorkList())
        if (DoubleLinkAddToTail(View().Msg.SndWin, list, sndQIdx) != sndQIdx) {
            ErrHere(3);
            WriteSysLog("SndWinWorkList: window %d cannot join", sndQIdx);
        }
}

void LeaveSndWinWorkList(int sndQIdx) {
    if (LinkHead* list = WorkList())
        if (DoubleLinkRemoveByIndex(View().Msg.SndWin, list, sndQIdx) != sndQIdx) {
            ErrHere(3);
            WriteSysLog("SndWinWorkList: window %d cannot leave", sndQIdx);
        }
}
