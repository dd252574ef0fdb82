// Waiting getters: served when a matching message becomes ready, answered
// 28 when their time runs out, dropped when their process is gone; and the
// trigger count of a queue's trigger program.
#include <algorithm>

#include "kernel/app_codes.h"
#include "kernel/kernel_trace.h"
#include "kernel/rcvq/login_alive.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_match.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/process.h"

namespace {

// Walks the queue's getters in place, head first, until stop(g) is true. The
// link onwards is read before stop runs, so stop may free g. False when the
// list leaves the pool or loops (it is then longer than the pool).
template <class Stop>
bool WalkGetors(const RcvQueue& q, const GetorPool& pool, Stop&& stop) {
    int32_t g = q.q->ZorMsgGetorHandle.Head;
    for (int steps = 0; g != kNoLink; ++steps) {
        if (g < 0 || g >= pool.count || steps >= pool.count) return false;
        const int32_t next = pool.getors[g].Next;
        if (stop(static_cast<int>(g))) return true;
        g = next;
    }
    return true;
}

bool NoGetors(const RcvQueue& q) { return q.q->ZorMsgGetorHandle.Head == kNoLink; }

void FreeGetor(RcvQueue& q, const GetorPool& pool, int g) {
    if (DoubleLinkRemoveByIndex(pool.getors, &q.q->ZorMsgGetorHandle, g) == g)
        SingleLinkAddToHead(pool.getors, pool.freeList, g);
}

// A getter selects events when its selection has a style or its criteria
// announce a selection record.
const std::uint8_t* GetorEventSel(const ZorMsgGetor& getor) {
    return EventSelStyle(getor.EventSel) != 0 || getor.Criteria.MsgLen != 0 ? getor.EventSel : nullptr;
}

// A transactional getter needs its get entry before a message goes out to it.
bool HasGetEntry(const RcvQueue& q, const APP_QUE& request) {
    if (request.TxFlag != kTxFlagInTx) return true;
    Trans_Info_Tbl* row = TransRow(request.RgsLoc);
    if (row != nullptr && ClaimTransGet(*row, q.idx, q.desCount) >= 0) return true;
    ErrHere(2);
    WriteSysLog("no space in Rcv Trans_Info_Tbl[%d].", request.RgsLoc);
    return false;
}

bool Answer(APP_QUE& answer) {
    return T_QueWrite(View().QIN, &answer, static_cast<int>(sizeof answer)) == 0;
}

}  // namespace

int IsGetorAlive(int /*rcvQIdx*/, const ZorMsgGetor* getor, int slot) {
    const PrgRgsRow* row = RgsRow(slot);
    if (getor == nullptr || row == nullptr) return -1;
    int32_t pid, threadId, loginTime;
    {
        SemHold tables(kSemPrgTbl);
        if (!tables.held()) return 0;  // cannot tell: keep it for the next look
        pid = row->PID;
        threadId = row->ThreadId;
        loginTime = row->LoginTime;
    }
    if (pid != getor->PID || threadId != getor->ThreadId) return -1;
    return LoginAlive(slot, pid, loginTime) ? 0 : -1;
}

int ApCheck(int rcvQIdx, int /*desIdx*/) {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.RecvQueue == nullptr || rcvQIdx < 0 || rcvQIdx >= msg.Head->RcvQueNum)
        return 0;
    const int32_t program = msg.RecvQueue[rcvQIdx].QuePrgNo;
    if (DbgHere()) WriteDbgLog(4, kDbgGetor, "ApCheck: RcvQNo=%d, RunNo=%d", rcvQIdx, program);
    if (program >= 0) {
        const int row = GetPrgIdx(program);
        if (row >= 0) RcvMsgSetTxNum(row);
    }
    return 0;
}

int CheckMsgGetor(int rcvQIdx, int desIdx) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("CheckMsgGetor")) return -1;
    RcvQueue q;
    GetorPool pool;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx) || !GetGetorPool(pool)) return -1;
    if (q.des[desIdx].Status != kMsgReady || NoGetors(q) || !MayHandOut(q, desIdx)) return 0;
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && dataFd < 0) return -1;

    // Only a getter the message matches is looked at further: one waiting
    // for other messages costs this comparison and nothing else (its
    // process, if gone, is found by the tick).
    int served = -1;
    const bool walked = WalkGetors(q, pool, [&](int g) {
        ZorMsgGetor& getor = pool.getors[g];
        if (!MsgMatches(q, desIdx, &getor.Criteria, GetorEventSel(getor), dataFd)) return false;
        if (IsGetorAlive(rcvQIdx, &getor, getor.Request.RgsLoc) != 0) {
            FreeGetor(q, pool, g);
            return false;
        }
        if (HasGetEntry(q, getor.Request)) {
            served = g;
            return true;
        }
        // No room in its transaction: the message must not go out and then
        // stay ready, so this getter is answered as failed.
        getor.Request.Command = kAnsGetFail;
        if (Answer(getor.Request)) FreeGetor(q, pool, g);
        return false;
    });
    if (served < 0) return walked ? 0 : -1;

    ZorMsgGetor& getor = pool.getors[served];
    BufChain chain;
    switch (CopyToRcvBuf(q, desIdx, dataFd, chain, nullptr)) {
        case kCopyOk: break;
        case kCopyNoSpace:
            ErrHere(2);
            WriteSysLog("CheckMsgGetor: no space in RcvBuf");
            return 1;
        case kCopyLock:
            ErrHere(kErrSemLock);
            WriteSysLog("CheckMsgGetor SemP error, semid=%d", lock.set());
            return -1;
        default:
            ErrHere(3);
            WriteSysLog("CheckMsgGetor: some error in RCVQ [%s].", q.rec->QueRcvName);
            return -1;
    }
    APP_QUE& answer = getor.Request;
    answer.BegRcvTime = q.des[desIdx].BegTime;
    answer.timeout = desIdx;
    answer.bufHead = chain.head;
    answer.bufTail = chain.tail;
    answer.bufNum = chain.num;
    if (answer.TxFlag == kTxFlagInTx) MarkTransOpen(answer.RgsLoc, answer.TxFlag);
    answer.Command = kAnsGetOk;
    if (!Answer(answer)) {
        // The getter stays and the message stays ready: both are tried again.
        ErrHere(-1);
        WriteSysLog("krnl snd Ans for getmsg to API fail!");
        ReleaseRcvBufChain(answer);
        return 1;
    }
    if (DbgHere()) WriteDbgLog(4, kDbgGetor, "CheckMsgGetor: AQCMD_GET, processed.");
    const int ended = EndGetMsg(rcvQIdx, desIdx, 0, &answer, GetRcvqHooks().EndGetMode);
    FreeGetor(q, pool, served);
    return ended == 0 ? 0 : -1;
}

void OfferReadyMsg(RcvQueue& q, int d, const char* which) {
    ApCheck(q.idx, d);
    const int served = CheckMsgGetor(q.idx, d);
    if (served < 0) {
        ErrHere(-1);
        WriteSysLog("%s error, Ret = %d.", which, served);
    } else if (served == 1) {
        q.q->NeedCheckMsgGetor = 1;
    }
}

int MoniMsgGetor(int rcvQIdx, int32_t elapsed) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    GetorPool pool;
    if (!lock.held() || !GetRcvQueue(rcvQIdx, q) || !GetGetorPool(pool)) return 0;
    int removed = 0;
    WalkGetors(q, pool, [&](int g) {
        ZorMsgGetor& getor = pool.getors[g];
        if (IsGetorAlive(rcvQIdx, &getor, getor.Request.RgsLoc) != 0) {
            FreeGetor(q, pool, g);
            ++removed;
            return false;
        }
        if (getor.TimeOut > 0) getor.TimeOut = std::max(0, getor.TimeOut - std::max(0, elapsed));
        if (getor.TimeOut != 0) return false;
        getor.Request.Command = kAnsGetNoMsg;
        if (!Answer(getor.Request)) {
            ErrHere(-1);
            WriteSysLog("MoniMsgGetor: krnl snd Ans for getmsg to API fail!");
            return false;
        }
        FreeGetor(q, pool, g);
        ++removed;
        return false;
    });
    return removed;
}

void RetryMsgGetors(int rcvQIdx) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    if (!lock.held() || !GetRcvQueue(rcvQIdx, q) || q.q->NeedCheckMsgGetor == 0) return;
    // Serving a message takes only that message off the list; the walk ends
    // as soon as no getter is left to serve.
    bool again = false;
    const int stopped = FindInDesList(q, q.q->ReadyMsgsLinkHandle, [&](int d) {
        again = CheckMsgGetor(rcvQIdx, d) == 1 || again;
        return NoGetors(q);
    });
    if (stopped == kDesListBroken) return;
    q.q->NeedCheckMsgGetor = again ? 1 : 0;
}
