// Messages handed out outside a transaction. The answer that carries one
// is a copy: the message keeps its descriptor and its units, marked handed
// out, until its reader says it took it. A reader that died, or gave it
// back, leaves it to go back to the front of its queue, where no put can
// have taken its place in the meantime.
#include <cstring>

#include "kernel/rcvq/login_alive.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The login of the reader a message is handed to: its process and login
// time as its registration row has them now.
bool ReaderOfRow(int slot, int32_t& pid, int32_t& loginTime) {
    const PrgRgsRow* row = RgsRow(slot);
    if (row == nullptr) return false;
    SemHold tables(kSemPrgTbl);
    if (!tables.held()) return false;
    pid = row->PID;
    loginTime = row->LoginTime;
    return true;
}

// The message d is handed out to the login of slot that got it at begTime.
bool HandedOutTo(const RcvQueue& q, int d, int slot, int32_t begTime) {
    if (!q.ValidDes(d)) return false;
    const MsgDes& des = q.des[d];
    return des.Status == kMsgHandedOut && des.TxId == slot && des.BegTime == begTime;
}

// Its reader's login is over: the row is free or another login's, or its
// process is gone. Unknown (the row's lock not taken) counts as alive.
bool ReaderGone(const MsgDes& des) {
    int32_t pid = -1, loginTime = 0;
    if (RgsRow(des.TxId) == nullptr) return true;
    if (!ReaderOfRow(des.TxId, pid, loginTime)) return false;
    if (pid == -1 || pid != des.ReaderPid || loginTime != des.TxGetTime) return true;
    return !LoginAlive(des.TxId, pid, loginTime);
}

int DesFdOf(const RcvQueue& q) { return q.disk ? QueDesFd(QueSide::Rcv, q.idx) : -1; }

// Back to the front of the ready list. 0, or -1 (logged) when it stays
// handed out.
int ReturnToReady(RcvQueue& q, int d, int desFd) {
    MsgDes& des = q.des[d];
    const MsgDes before = des;
    if (DoubleLinkRemoveByIndex(q.des, &q.q->HandedOutLinkHandle, d) != d) {
        ErrHere(3);
        WriteSysLog("ReturnToReady: Move RcvQ[%d] Link error", q.idx);
        return -1;
    }
    if (DoubleLinkAddToHead(q.des, &q.q->ReadyMsgsLinkHandle, d) != d) {
        DoubleLinkAddToTail(q.des, &q.q->HandedOutLinkHandle, d);
        ErrHere(3);
        WriteSysLog("ReturnToReady: Move RcvQ[%d] Link error", q.idx);
        return -1;
    }
    ReadyEntered(q, d);
    des.TxId = -1;
    des.ReaderPid = 0;
    des.TxGetTime = 0;
    if (SetStatus(desFd, &des, d, kMsgReady) != 0) {
        DoubleLinkRemoveByIndex(q.des, &q.q->ReadyMsgsLinkHandle, d);
        ReadyLeft(q, d);
        des = before;
        DoubleLinkAddToTail(q.des, &q.q->HandedOutLinkHandle, d);
        ErrHere(kErrFileWrite);
        WriteSysLog("ReturnToReady: SetStatus[%d][%d] error", q.idx, d);
        return -1;
    }
    if (int32_t* counter = EventCounter(q, des.EventType)) ++*counter;
    OfferReadyMsg(q, d, "CheckMsgGetor3");
    return 0;
}

}  // namespace

int HandOut(RcvQueue& q, int desIdx, int slot, int desFd) {
    MsgDes& des = q.des[desIdx];
    int32_t pid = -1, loginTime = 0;
    ReaderOfRow(slot, pid, loginTime);
    if (MoveListNode(q.des, desIdx, &q.q->ReadyMsgsLinkHandle, &q.q->HandedOutLinkHandle) != 0) {
        ReadyListRewritten(q);
        ErrHere(3);
        WriteSysLog("EndGetMsg: Move RcvQ[%d] Link error", q.idx);
        return -1;
    }
    ReadyLeft(q, desIdx);
    des.TxId = slot;
    des.ReaderPid = pid;
    des.TxGetTime = loginTime;
    // Kept handed out in memory even when the record cannot say so: a
    // restart then finds it ready, as it finds one whose answer it never
    // wrote.
    if (SetStatus(desFd, &des, desIdx, kMsgHandedOut) != 0) {
        des.Status = kMsgHandedOut;
        ErrHere(kErrFileWrite);
        WriteSysLog("EndGetMsg: RcvQ[%d] MsgDes[%d] not stored as handed out; a restart makes it ready.", q.idx,
                    desIdx);
    }
    return 0;
}

int TakeHandedOut(int rcvQIdx, int desIdx, int slot, int32_t begTime) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("TakeHandedOut")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    if (!HandedOutTo(q, desIdx, slot, begTime)) return kNotHandedOut;
    const int desFd = DesFdOf(q);
    if (q.disk && desFd < 0) return -1;
    if (DoubleLinkRemoveByIndex(q.des, &q.q->HandedOutLinkHandle, desIdx) != desIdx) {
        ErrHere(3);
        WriteSysLog("TakeHandedOut: Move RcvQ[%d] Link error", rcvQIdx);
        return -1;
    }
    // The stored descriptor goes first: a restart then finds the message
    // whole or not at all.
    if (FreeDes(q, desIdx, desFd) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("TakeHandedOut: RcvQ[%d] MsgDes[%d] still stored; its units stay taken.", rcvQIdx, desIdx);
        return -1;
    }
    return ReturnFreedMsgUnits(q, desIdx) == 0 ? 0 : -1;
}

int GiveBackHandedOut(int rcvQIdx, int desIdx, int slot, int32_t begTime, ZORMSG_ID* msgId) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("GiveBackHandedOut")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    if (!HandedOutTo(q, desIdx, slot, begTime)) return kNotHandedOut;
    if (msgId != nullptr) *msgId = q.des[desIdx].MsgId;
    const int desFd = DesFdOf(q);
    if (q.disk && desFd < 0) return -1;
    return ReturnToReady(q, desIdx, desFd);
}

int ReturnGoneReaders(int rcvQIdx, bool requestsFirst) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("ReturnGoneReaders")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || q.q->HandedOutLinkHandle.Num <= 0) return 0;
    std::vector<int> handedOut;
    if (!DesList(q, q.q->HandedOutLinkHandle, handedOut)) return -1;
    const int desFd = DesFdOf(q);
    if (q.disk && desFd < 0) return -1;
    std::vector<int> gone;
    for (const int d : handedOut)
        if (ReaderGone(q.des[d])) gone.push_back(d);
    // A reader writes its word that it took the message before its login
    // ends: read after its end, a request queue with nothing in it holds no
    // such word still to be served.
    BqsQue requests{};
    if (requestsFirst && !gone.empty() &&
        (T_QueState(View().QOUT, &requests) != 0 || requests.CurMsgs > 0))
        return 0;
    int returned = 0;
    for (const int d : gone) {
        const MsgDes des = q.des[d];
        if (ReturnToReady(q, d, desFd) != 0) continue;
        ++returned;
        ErrHere(-1);
        WriteSysLog("ReturnGoneReaders: message %d.%u.%u handed out to slot %d (pid %d) and not taken is back at "
                    "the front of [%s]",
                    des.MsgId.time, static_cast<unsigned>(des.MsgId.id), static_cast<unsigned>(des.MsgId.rgsLoc),
                    des.TxId, des.ReaderPid, q.rec->QueRcvName);
    }
    return returned;
}
