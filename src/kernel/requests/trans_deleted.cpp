// Deletes inside a transaction: a waiting send-queue message is held in the
// slot's put entry of its queue, marked deleted, out of the scheduler's
// sight until the transaction ends; a rollback gives deleted messages back
// at their place in store order.
#include <algorithm>

#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/trans.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"

namespace {

// Both false, logged.
bool LinkError(int sndQIdx) {
    ErrHere(3);
    WriteSysLog("Move SndQ[%d] Link error", sndQIdx);
    return false;
}

bool StatusError(int sndQIdx, int desIdx) {
    ErrHere(kErrFileWrite);
    WriteSysLog("SetStatus[%d][%d] error", sndQIdx, desIdx);
    return false;
}

}  // namespace

// Walks from the head to the first message stored later and links in before it. Given times 10,
// 20, 30, a message of time 20 with a higher BegSeq than the listed one lands before 30; a full
// tie goes behind the one already there. The walk takes at most Limit steps, so a damaged list
// that loops cannot hold the kernel here.
int InsertInStoreOrder(MsgDes* table, LinkHead& list, int desIdx) {
    MsgDes& des = table[desIdx];
    const auto later = [&](const MsgDes& other) {
        return other.BegTime != des.BegTime ? other.BegTime > des.BegTime : other.BegSeq > des.BegSeq;
    };
    int before = list.Head;
    for (int steps = 0; before != kNoLink && steps < list.Limit && !later(table[before]); ++steps)
        before = table[before].Next;
    if (before == kNoLink) return DoubleLinkAddToTail(table, &list, desIdx);
    if (before == list.Head) return DoubleLinkAddToHead(table, &list, desIdx);
    const int prev = table[before].Prev;
    if (prev < 0 || prev >= list.Limit) return kBadLinkArg;
    des.Prev = prev;
    des.Next = before;
    table[prev].Next = desIdx;
    table[before].Prev = desIdx;
    list.Max = std::max(list.Max, ++list.Num);
    return desIdx;
}

int TxDelSndMsg(int sndQIdx, int desIdx, int slot) {
    SemHold lock(kSemSndQue);
    if (!lock.HeldOrLog("TxDelSndMsg")) return -1;
    SndQueue q;
    Trans_Info_Tbl* row = TransRow(slot);
    if (row == nullptr || !GetSndQueue(sndQIdx, q) || !q.ValidDes(desIdx)) return -1;
    MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgWaiting || !q.ValidPrior(des.prior)) return -1;
    // The descriptor file is fetched before an entry is claimed, so a failure here changes
    // nothing; a queue not on disk goes on with -1.
    const int desFd = q.disk ? QueDesFd(QueSide::Snd, sndQIdx) : -1;
    if (q.disk && desFd < 0) return -1;
    const int e = ClaimTransPut(*row, sndQIdx, kTransSndQue, q.desCount);
    if (e < 0) {
        ErrHere(2);
        WriteSysLog("no space in Snd Trans_Info_Tbl[%d].", slot);
        return -1;
    }
    LinkHead& entry = row->Put[e].SndMsgLinkHead;
    LinkHead& waiting = q.prio[des.prior].WaitingMsgs;
    if (MoveListNode(q.des, desIdx, &waiting, &entry) != 0) {
        LinkError(sndQIdx);
        return -1;
    }
    des.TxId = slot;
    des.TxDeleted = 1;
    // The list move and the marks are undone when the status cannot be stored, so the message is
    // waiting again and MsgNum was never touched.
    if (SetStatus(desFd, &des, desIdx, kMsgTxPut) != 0) {
        MoveListNode(q.des, desIdx, &entry, &waiting);
        des.TxId = -1;
        des.TxDeleted = 0;
        StatusError(sndQIdx, desIdx);
        return -1;
    }
    // The window leaves the work list only when the last counted message goes: 3 to 2 keeps it
    // there, 1 to 0 takes it off.
    if (q.q->MsgNum > 0 && --q.q->MsgNum == 0) LeaveSndWinWorkList(sndQIdx);
    return 0;
}

// Reverses TxDelSndMsg for one message. When linking or storing fails, the message goes back to
// the tail of the transaction's entry, so it stays held there and is not lost between the lists.
bool ReturnDeletedSnd(const SndQueue& q, int desIdx, LinkHead& entry, int desFd) {
    MsgDes& des = q.des[desIdx];
    if (!q.ValidPrior(des.prior)) return false;
    LinkHead& waiting = q.prio[des.prior].WaitingMsgs;
    if (DoubleLinkRemoveByIndex(q.des, &entry, desIdx) != desIdx) return LinkError(q.idx);
    if (InsertInStoreOrder(q.des, waiting, desIdx) != desIdx) {
        DoubleLinkAddToTail(q.des, &entry, desIdx);
        return LinkError(q.idx);
    }
    // Kept because TxId is cleared before the status is stored, and a failed store has to put the
    // owner back.
    const std::int32_t slot = des.TxId;
    des.TxId = -1;
    des.TxDeleted = 0;
    if (SetStatus(desFd, &des, desIdx, kMsgWaiting) != 0) {
        DoubleLinkRemoveByIndex(q.des, &waiting, desIdx);
        DoubleLinkAddToTail(q.des, &entry, desIdx);
        des.TxId = slot;
        des.TxDeleted = 1;
        return StatusError(q.idx, desIdx);
    }
    // The first message in an empty queue, 0 to 1, brings the window back to the work list that
    // the delete may have taken it off.
    if (++q.q->MsgNum == 1) JoinSndWinWorkList(q.idx);
    return true;
}
