// Send queues at kernel start: every send queue is persistent; its files are
// rebuilt and its messages go back on the lists their status names.
// A message stored under a priority the configuration no longer has (PriorNum
// lowered since) is kept at the lowest priority there is: the scheduler walks
// no other row. One in flight keeps its request pair, so the check every
// message in flight gets at start finds it at the receiver if it arrived.
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/rcvq/rcvq_rebuild.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/err_codes.h"
#include "node/log.h"

namespace {

QueueStore StoreOf(const SndQueue& q) {
    QueueStore store;
    store.queName = q.rec->QueSndName;
    store.desPath = q.q->MsgDesFile;
    store.dataPath = q.q->DataFile;
    store.des = q.des;
    store.desCount = q.desCount;
    store.freeDes = &q.q->FreeMsgLinkHead;
    store.heads = q.heads;
    store.unitCount = q.unitCount;
    store.freeHeads = &q.q->FreeFileIdxLinkHead;
    return store;
}

// The list a restored message joins; null when it can join none.
LinkHead* ListOf(SndQueue& q, MsgDes& des) {
    if (des.Status == kMsgTxPut && des.TxId >= 0) {
        Trans_Info_Tbl* row = TransRow(des.TxId);
        if (row == nullptr) return nullptr;
        row->flag = 1;  // ended by the transaction recovery
        const int e = ClaimTransPut(*row, q.idx, kTransSndQue, q.desCount);
        return e < 0 ? nullptr : &row->Put[e].SndMsgLinkHead;
    }
    if (des.TxId >= 0 || !q.ValidPrior(des.prior)) return nullptr;
    PriorityDes& prio = q.prio[des.prior];
    switch (des.Status) {
        case kMsgWaiting: return &prio.WaitingMsgs;
        case kMsgSending: return &prio.SndingMsgs;
        case kMsgWaitRes: return &prio.WaitResMsgs;
        default: return nullptr;
    }
}

// Moves a message of a priority beyond the configured ones to the lowest
// priority; true when it was moved. Rewriting the descriptor only spares the
// next start the same move, so a failed write is logged and the move stands.
bool MoveToLowestPriority(const SndQueue& q, MsgDes& des, int desFd, int d) {
    if (q.prioCount < 1 || des.prior < q.prioCount) return false;
    des.prior = q.prioCount - 1;
    if (SetStatus(desFd, &des, d, -1) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("ReLoadSndQue: [%s] msg [%s] moved to PriorityIdx = %d, but its descriptor cannot be rewritten.",
                    q.rec->QueSndName, des.MsgName, des.prior);
    }
    return true;
}

void LogMoved(const SndQueue& q, int moved, int inFlight) {
    LogHere('W', 0);
    WriteSysLog("ReLoadSndQue: send queue [%s] to [%s]: %d messages stored under a priority beyond PriorNum = %d "
                "are kept at PriorityIdx = %d (%d of them in flight, checked with the receiver first).",
                q.rec->QueSndName, q.rec->QueDestNode, moved, q.rec->PriorNum, q.prioCount - 1, inFlight);
}

void LogRestored(const MsgDes& des, int restored) {
    LogHere('I', 0);
    WriteSysLog("ReLoadSndQue restore msg suc, udtype = %d, AllUnitNum = %d, RestoreUnitNum = %d, MsgTime = %d, "
                "MsgId = %d, MsgRgsLoc = %d, MsgReqTime = %d, MsgReqId = %d, MsgName = [%s], Status = %d, "
                "TxId = %d, MsgId = <%d,%d,%d>.",
                des.udtype, des.UnitsLinkHandle.Num, restored, des.MsgId.time, des.MsgId.id, des.MsgId.rgsLoc,
                des.MsgReqTime, des.MsgReqId, des.MsgName, des.Status, des.TxId, des.MsgId.time, des.MsgId.id,
                des.MsgId.rgsLoc);
}

}  // namespace

int ReLoadSndQue(int sndQIdx) {
    // Member 4 guards the transaction rows the messages rejoin; it comes first.
    SemHold rows(kSemRcvQue);
    SemHold lock(kSemSndQue);
    if (!rows.HeldOrLog("ReLoadSndQue") || !lock.HeldOrLog("ReLoadSndQue")) return -1;
    SndQueue q;
    if (!GetSndQueue(sndQIdx, q)) return -1;
    const QueueStore store = StoreOf(q);
    std::vector<int> restored;
    if (const int rebuilt = RebuildQueue(store, false, restored); rebuilt != 0) return rebuilt < 0 ? -1 : 0;
    CloseQueFiles(QueSide::Snd, sndQIdx);
    const int desFd = QueDesFd(QueSide::Snd, sndQIdx);
    const int dataFd = QueDataFd(QueSide::Snd, sndQIdx);
    if (desFd < 0 || dataFd < 0) return -1;

    int moved = 0;
    int movedInFlight = 0;
    for (int d = 0; d < q.desCount; ++d) {
        MsgDes& des = q.des[d];
        if (des.Status == kMsgFree) continue;
        if (MoveToLowestPriority(q, des, desFd, d)) {
            ++moved;
            if (des.Status == kMsgSending) ++movedInFlight;
        }
        LinkHead* list = ListOf(q, des);
        if (list == nullptr || DoubleLinkAddToTail(q.des, list, d) != d) {
            ErrHere(3);
            WriteSysLog("ReLoadSndQue: [%s] msg [%s] fits no list, Status = %d, TxId = %d, prior = %d; dropped.",
                        store.queName.c_str(), des.MsgName, des.Status, des.TxId, des.prior);
            // Descriptor first, as at the end of a message.
            if (FreeMsgDes(desFd, &q.q->FreeMsgLinkHead, q.des, d) == 0)
                ReturnMsgUnitHeads(q.des, d, q.heads, &q.q->FreeFileIdxLinkHead);
            continue;
        }
        LogRestored(des, restored[static_cast<size_t>(d)]);
        if (des.TxId < 0 && ++q.q->MsgNum == 1) JoinSndWinWorkList(sndQIdx);
    }
    if (moved > 0) LogMoved(q, moved, movedInFlight);
    ContinueStoreStamps(q.des, q.desCount, q.q->LastStoreSec, q.q->StoreCount);
    return 0;
}
