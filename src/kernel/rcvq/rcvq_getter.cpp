// Waiting getters: served when a matching message becomes ready, answered
// 28 when their time runs out, dropped when their process is gone; and the
// trigger count of a queue's trigger program.
#include <algorithm>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_match.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/process.h"

namespace {

constexpr int kDbgGetor = 0x200;

// The queue's getters as the list held them when the walk began.
bool GetorList(const RcvQueue& q, const GetorPool& pool, std::vector<int>& out) {
    out.clear();
    const LinkHead& list = q.q->ZorMsgGetorHandle;
    std::vector<bool> seen(static_cast<size_t>(pool.count), false);
    for (int32_t g = list.Head; g != kNoLink; g = pool.getors[g].Next) {
        if (g < 0 || g >= pool.count || seen[static_cast<size_t>(g)]) return false;
        seen[static_cast<size_t>(g)] = true;
        out.push_back(g);
    }
    return true;
}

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
    return Check_Process(pid, loginTime) == 0 ? 0 : -1;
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
    std::vector<int> getors;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx) || !GetGetorPool(pool) ||
        !GetorList(q, pool, getors))
        return -1;
    if (q.des[desIdx].Status != kMsgReady || getors.empty()) return 0;
    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && dataFd < 0) return -1;

    int served = -1;
    for (int g : getors) {
        ZorMsgGetor& getor = pool.getors[g];
        if (IsGetorAlive(rcvQIdx, &getor, getor.Request.RgsLoc) != 0) {
            FreeGetor(q, pool, g);
            continue;
        }
        if (!MsgMatches(q, desIdx, &getor.Criteria, GetorEventSel(getor), dataFd)) continue;
        if (HasGetEntry(q, getor.Request)) {
            served = g;
            break;
        }
        // No room in its transaction: the message must not go out and then
        // stay ready, so this getter is answered as failed.
        getor.Request.Command = kAnsGetFail;
        if (Answer(getor.Request)) FreeGetor(q, pool, g);
    }
    if (served < 0) return 0;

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

int MoniMsgGetor(int rcvQIdx, int32_t elapsed) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    GetorPool pool;
    std::vector<int> getors;
    if (!lock.held() || !GetRcvQueue(rcvQIdx, q) || !GetGetorPool(pool) || !GetorList(q, pool, getors))
        return 0;
    int removed = 0;
    for (int g : getors) {
        ZorMsgGetor& getor = pool.getors[g];
        if (IsGetorAlive(rcvQIdx, &getor, getor.Request.RgsLoc) != 0) {
            FreeGetor(q, pool, g);
            ++removed;
            continue;
        }
        if (getor.TimeOut > 0) getor.TimeOut = std::max(0, getor.TimeOut - std::max(0, elapsed));
        if (getor.TimeOut != 0) continue;
        getor.Request.Command = kAnsGetNoMsg;
        if (!Answer(getor.Request)) {
            ErrHere(-1);
            WriteSysLog("MoniMsgGetor: krnl snd Ans for getmsg to API fail!");
            continue;
        }
        FreeGetor(q, pool, g);
        ++removed;
    }
    return removed;
}

void RetryMsgGetors(int rcvQIdx) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    std::vector<int> ready;
    if (!lock.held() || !GetRcvQueue(rcvQIdx, q) || q.q->NeedCheckMsgGetor == 0 ||
        !DesList(q, q.q->ReadyMsgsLinkHandle, ready))
        return;
    bool again = false;
    for (int d : ready) again = CheckMsgGetor(rcvQIdx, d) == 1 || again;
    q.q->NeedCheckMsgGetor = again ? 1 : 0;
}
