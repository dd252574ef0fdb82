// Ending a transaction: a commit makes the messages it put visible and
// removes the messages it got; a rollback removes what it put and hands what
// it got back to the front of their queues.
//
// Receive queues and their entries are changed under SEM member 4, which is
// held for the whole end (so no other process sees a queue half changed);
// send queues under member 3, taken inside it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "kernel/requests/trans.h"
#include "kernel/requests/trans_rows.h"
#include "node/err_codes.h"
#include "node/log.h"

namespace {

// Transactional local file puts with RemoveFlag: the source and the copy
// delivered, by (slot, receive queue, descriptor).
using SourceKey = std::tuple<int, int, int>;
struct KeptFile {
    std::string source, copy;
};
std::map<SourceKey, KeptFile>& KeptFiles() {
    static std::map<SourceKey, KeptFile> files;
    return files;
}

// A commit removes the source, as the put would have moved it; a rollback
// removes the copy where the message's end left it.
void EndKeptFile(int slot, int rcvQIdx, int d, bool commit) {
    auto& files = KeptFiles();
    const auto found = files.find({slot, rcvQIdx, d});
    if (found == files.end()) return;
    const std::string& path = commit ? found->second.source : found->second.copy;
    if (unlink(path.c_str()) != 0 && (commit || errno != ENOENT)) {
        ErrHere(kErrFileWrite);
        WriteSysLog("TransEnd: cannot remove [%s]", path.c_str());
    }
    files.erase(found);
}

bool GoodEntryList(const LinkHead& list, int desCount) {
    return list.Limit >= 0 && list.Limit <= desCount && list.Size == kMsgDesSize && list.Ptr == 0;
}

bool BadEntry(const char* what, int slot, int entry) {
    ErrHere(3);
    WriteSysLog("TransEnd: trans [%d] %s entry [%d] does not fit its queue", slot, what, entry);
    return false;
}

bool LockFailed(int set, int member) {
    ErrHere(kErrSemLock);
    WriteSysLog("TransEnd: Zor_SemP error, semid=%d, offset=%d.", set, member);
    return false;
}


// --- puts -----------------------------------------------------------------------

bool EndRcvPut(int slot, int e, TransPutEntry& entry, bool commit) {
    RcvQueue q;
    if (!GetRcvQueue(entry.QueIndex, q) || !GoodEntryList(entry.SndMsgLinkHead, q.desCount))
        return BadEntry("put", slot, e);
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, q.idx) : -1;
    if (commit && q.disk && desFd < 0) return false;
    for (int d; (d = entry.SndMsgLinkHead.Head) != kNoLink;) {
        if (!q.ValidDes(d)) return BadEntry("put", slot, e);
        if (!commit) {
            if (EndRcving(q.idx, d, e, kEndTxPutRollback, 0) != 0) return false;
            EndKeptFile(slot, q.idx, d, false);
            continue;
        }
        MsgDes& des = q.des[d];
        des.TxId = -1;
        if (MoveListNode(q.des, d, &entry.SndMsgLinkHead, &q.q->ReadyMsgsLinkHandle) != 0) {
            des.TxId = slot;
            ErrHere(3);
            WriteSysLog("Move RcvQ[%d] Link error", q.idx);
            return false;
        }
        ReadyEntered(q, d);
        if (SetStatus(desFd, &des, d, kMsgReady) != 0) {
            if (MoveListNode(q.des, d, &q.q->ReadyMsgsLinkHandle, &entry.SndMsgLinkHead) == 0) ReadyLeft(q, d);
            else ReadyListRewritten(q);
            des.TxId = slot;
            ErrHere(kErrFileWrite);
            WriteSysLog("SetStatus[%d][%d] error", q.idx, d);
            return false;
        }
        EndKeptFile(slot, q.idx, d, true);
        OfferReadyMsg(q, d, "TransEnd: CheckMsgGetor1");
    }
    return true;
}

bool EndSndPut(int slot, int e, TransPutEntry& entry, bool commit) {
    SemHold lock(kSemSndQue);
    if (!lock.held()) return LockFailed(lock.set(), kSemSndQue);
    SndQueue q;
    if (!GetSndQueue(entry.QueIndex, q) || !GoodEntryList(entry.SndMsgLinkHead, q.desCount))
        return BadEntry("put", slot, e);
    const int desFd = q.disk ? QueDesFd(QueSide::Snd, q.idx) : -1;
    if (q.disk && desFd < 0) return false;
    for (int d; (d = entry.SndMsgLinkHead.Head) != kNoLink;) {
        if (!q.ValidDes(d)) return BadEntry("put", slot, e);
        const bool deleted = q.des[d].TxDeleted == 1;
        if (!commit && deleted) {
            if (!ReturnDeletedSnd(q, d, entry.SndMsgLinkHead, desFd)) return false;
            continue;
        }
        // The put undone, or the delete done: MsgNum never counted either.
        if (!commit || deleted) {
            if (EndSending(q.idx, e, d, kSndRolledBack, 0) != 0) return false;
            continue;
        }
        MsgDes& des = q.des[d];
        if (!q.ValidPrior(des.prior)) return BadEntry("put", slot, e);
        des.TxId = -1;
        if (MoveListNode(q.des, d, &entry.SndMsgLinkHead, &q.prio[des.prior].WaitingMsgs) != 0) {
            des.TxId = slot;
            ErrHere(3);
            WriteSysLog("Move SndQ[%d] Link error", q.idx);
            return false;
        }
        if (SetStatus(desFd, &des, d, kMsgWaiting) != 0) {
            MoveListNode(q.des, d, &q.prio[des.prior].WaitingMsgs, &entry.SndMsgLinkHead);
            des.TxId = slot;
            ErrHere(kErrFileWrite);
            WriteSysLog("SetStatus[%d][%d] error", q.idx, d);
            return false;
        }
        if (++q.q->MsgNum == 1) JoinSndWinWorkList(q.idx);
    }
    return true;
}

// --- gets -----------------------------------------------------------------------

void ReportApRcv(int rcvQIdx, int d, const MsgDes& des) {
    const RcvqHooks& hooks = GetRcvqHooks();
    if (des.udtype == kUdEvent || hooks.ApRcvReport == nullptr) return;
    const char* local = View().Krnl.Ctrl ? View().Krnl.Ctrl->Sys.LocalNodeName : "";
    hooks.ApRcvReport(rcvQIdx, d, std::strncmp(des.SrcNode, local, kNodeNameSize - 1) == 0 ? 1 : 2);
}

// Back into the ready list, its life still counting from its store (its
// time in the transaction is gone from it): a got message at the head and
// counting one more rollback; one the transaction deleted at its old place,
// counting none (no one saw it).
bool ReturnGot(RcvQueue& q, int d, LinkHead& entryList, int desFd) {
    MsgDes& des = q.des[d];
    const MsgDes before = des;
    if (DoubleLinkRemoveByIndex(q.des, &entryList, d) != d) {
        ErrHere(3);
        WriteSysLog("Move RcvQ[%d] Link error", q.idx);
        return false;
    }
    const int placed = before.TxDeleted == 1 ? InsertInStoreOrder(q.des, q.q->ReadyMsgsLinkHandle, d)
                                             : DoubleLinkAddToHead(q.des, &q.q->ReadyMsgsLinkHandle, d);
    if (placed != d) {
        DoubleLinkAddToTail(q.des, &entryList, d);
        ErrHere(3);
        WriteSysLog("Move RcvQ[%d] Link error", q.idx);
        return false;
    }
    ReadyEntered(q, d);
    des.TxId = -1;
    des.TxDeleted = 0;
    if (before.TxDeleted != 1) ++des.RollbackNum;
    if (SetStatus(desFd, &des, d, kMsgReady) != 0) {
        if (DoubleLinkRemoveByIndex(q.des, &q.q->ReadyMsgsLinkHandle, d) == d) ReadyLeft(q, d);
        des.TxId = before.TxId;
        des.TxDeleted = before.TxDeleted;
        des.RollbackNum = before.RollbackNum;
        DoubleLinkAddToTail(q.des, &entryList, d);
        ErrHere(kErrFileWrite);
        WriteSysLog("SetStatus[%d][%d] error", q.idx, d);
        return false;
    }
    // The get took the message off its event count; it is ready again.
    if (std::int32_t* counter = des.udtype == kUdEvent ? EventCounter(q, des.EventType) : nullptr)
        ++*counter;
    OfferReadyMsg(q, d, "TransEnd: CheckMsgGetor2");
    return true;
}

bool EndRcvGet(int slot, int e, TransGetEntry& entry, bool commit) {
    RcvQueue q;
    if (!GetRcvQueue(entry.RcvQIndex, q) || !GoodEntryList(entry.RcvMsgLinkHead, q.desCount))
        return BadEntry("get", slot, e);
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, q.idx) : -1;
    if (q.disk && desFd < 0) return false;
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const std::int32_t limit = ctrl != nullptr ? ctrl->Sys.RollbackNum : 0;
    LinkHead& list = entry.RcvMsgLinkHead;
    for (int d; (d = commit ? list.Head : list.Tail) != kNoLink;) {
        if (!q.ValidDes(d)) return BadEntry("get", slot, e);
        const bool deleted = q.des[d].TxDeleted == 1;
        if (commit) {
            if (!deleted) ReportApRcv(q.idx, d, q.des[d]);
            if (EndRcving(q.idx, d, e, deleted ? kEndTxDelCommit : kEndTxGetCommit, 0) != 0) return false;
        } else if (!deleted && limit > 0 && q.des[d].RollbackNum == limit) {
            if (RollbackOverLimit(q.idx, d, e) != 0) return false;
        } else if (!ReturnGot(q, d, list, desFd)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int TransEnd(int slot, int operation) {
    Trans_Info_Tbl* row = slot < TransSlotCount() ? TransRow(slot) : nullptr;
    if (row == nullptr) {
        ErrHere(3);
        WriteSysLog("TransEnd: trans [%d] is not a slot of the node", slot);
        return -1;
    }
    const bool commit = operation == static_cast<int>(kTransOpCommit);
    if (DbgHere())
        WriteDbgLog(2, kDbgTrans, "TransEnd: trans [%d] %s, flag=%d", slot, commit ? "commit" : "rollback",
                    row->flag);
    SemHold lock(kSemRcvQue);
    if (!lock.held()) {
        LockFailed(lock.set(), kSemRcvQue);
        return -1;
    }
    for (int e = 0; e < kTransPutEntries; ++e) {
        TransPutEntry& entry = row->Put[e];
        if (entry.QueIndex == -1) continue;
        const bool ended = entry.localflag == kTransRcvQue ? EndRcvPut(slot, e, entry, commit)
                                                           : EndSndPut(slot, e, entry, commit);
        if (!ended) return -1;
        entry.QueIndex = entry.localflag = -1;
    }
    for (int e = 0; e < kTransGetEntries; ++e) {
        TransGetEntry& entry = row->Get[e];
        if (entry.RcvQIndex == -1) continue;
        if (!EndRcvGet(slot, e, entry, commit)) return -1;
        entry.RcvQIndex = -1;
    }
    // A transaction that holds nothing (its operations failed after the
    // marking, or it did nothing) just ends.
    row->flag = 0;
    WriteTransStat({0, 0}, slot);
    return 0;
}

int RollbackOverLimit(int rcvQIdx, int desIdx, int getEntry) {
    ZorReport report;
    FillReport(&report, kRptRollbackOverLimit);
    report.Flag = kReportLocalSrc;
    report.RcvQIdx = rcvQIdx;
    report.MsgDesIdx = desIdx;
    PutZorReport(&report);
    return EndRcving(rcvQIdx, desIdx, getEntry, kEndTxGetKeepFile, 0);
}

void KeepSourceUntilCommit(int slot, int rcvQIdx, int desIdx, const std::string& source,
                           const std::string& copy) {
    if (desIdx < 0 || source.empty()) return;
    KeptFiles()[{slot, rcvQIdx, desIdx}] = {source, copy};
}
