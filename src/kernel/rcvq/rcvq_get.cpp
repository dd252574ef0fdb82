// Handing a ready message to a getter, and ending the get.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_match.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "node/err_codes.h"
#include "node/lent_vector.h"
#include "node/log.h"

namespace {

constexpr int kCopyNoMemory = -5;

// Reads the GET's criteria (and event selection) out of its SndBuf chain and
// releases the chain. False, logged, when the chain cannot be read.
bool ReadCriteria(APP_QUE& request, ZORMSG_INFO& criteria, std::uint8_t* eventSel, bool& hasSel) {
    const ApiShmView& api = View().Api;
    const int pool = api.Head ? api.Head->SendBufferNum : 0;
    LentVector<char> data;
    data->resize(static_cast<size_t>(std::clamp(request.bufNum, 1, std::max(pool, 1))) * kUnitDataSize);
    int length = 0;
    const bool read = ReadBuffer(kSndBufPool, &criteria, nullptr, *data, &length, &request) == 0;
    if (!read) ReleaseSndBufChain(request);  // a chain that cannot be read is still given back
    request.bufHead = request.bufTail = kNoLink;
    request.bufNum = 0;
    if (!read) {
        ErrHere(kErrBuffer);
        WriteSysLog("ReadBuffer fail!");
        return false;
    }
    hasSel = criteria.MsgLen != 0;
    if (hasSel)
        std::memcpy(eventSel, data->data(), std::min<size_t>(kEventInfoSize, static_cast<size_t>(length)));
    return true;
}

// Queues a getter for a GET that found nothing and may wait. 0 or -1.
int QueueGetor(RcvQueue& q, const APP_QUE& request, const ZORMSG_INFO& criteria,
               const std::uint8_t* eventSel) {
    GetorPool pool;
    PrgRgsRow* row = RgsRow(request.RgsLoc);
    if (!GetGetorPool(pool) || row == nullptr) {
        ErrHere(3);
        WriteSysLog("RcvMsgFromRcvQue: bad requester slot %d", request.RgsLoc);
        return -1;
    }
    const int g = SingleLinkRemoveHead(pool.getors, pool.freeList);
    if (g < 0) {
        ErrHere(2);
        WriteSysLog("Alloc free msg getor fail!");
        return -1;
    }
    ZorMsgGetor& getor = pool.getors[g];
    getor.TimeOut = request.timeout;
    getor.RcvQIdx = q.idx;
    {
        SemHold tables(kSemPrgTbl);
        getor.PID = row->PID;
        getor.ThreadId = row->ThreadId;
    }
    getor.Criteria = criteria;
    std::memcpy(getor.EventSel, eventSel, kEventInfoSize);
    getor.Request = request;
    getor.Request.mtype = request.rtype;
    if (DoubleLinkAddToTail(pool.getors, &q.q->ZorMsgGetorHandle, g) != g) {
        SingleLinkAddToHead(pool.getors, pool.freeList, g);
        ErrHere(2);
        WriteSysLog("Alloc free msg getor fail!");
        return -1;
    }
    return 0;
}

// The message's data in a buffer of the caller: the first unit gives the
// information and its data, every further unit its data.
int CopyToMemory(const RcvQueue& q, int d, int dataFd, ZORMSG_INFO* info, std::vector<char>& data,
                 int* length) {
    std::vector<int> order;
    if (!MsgUnitList(q, q.des[d], order) || order.empty()) return kCopyBadMsg;
    data.clear();
    try {
        data.reserve(order.size() * kUnitDataSize);
    } catch (const std::bad_alloc&) {
        return kCopyNoMemory;
    }
    for (size_t k = 0; k < order.size(); ++k) {
        DataUnit unit;
        if (!ReadQueUnit(q, order[k], dataFd, unit)) return kCopyRead;
        const int from = k == 0 ? kZorMsgInfoSize : 0;
        if (k == 0 && info != nullptr) std::memcpy(info, unit.data, kZorMsgInfoSize);
        if (unit.Len > from) data.insert(data.end(), unit.data + from, unit.data + unit.Len);
    }
    if (length != nullptr) *length = static_cast<int>(data.size());
    return kCopyOk;
}

// How a message goes into a transaction's get entry.
enum class TxTake {
    Got,      // a get whose answer already carries the message
    Deleted,  // a delete, answered after
};

// Moves a ready message into the slot's get entry of its queue (status 9),
// marked as got or as deleted. 0 or -1 (logged); on failure it stays ready,
// except for a got message whose record alone failed: its reader has it, so
// it stays in the entry, and the commit or rollback ends it as any other.
int IntoTransaction(RcvQueue& q, int desIdx, int slot, int desFd, TxTake take) {
    Trans_Info_Tbl* row = TransRow(slot);
    const int e = row ? ClaimTransGet(*row, q.idx, q.desCount) : -1;
    if (e < 0) {
        ErrHere(2);
        WriteSysLog("no space in Rcv Trans_Info_Tbl[%d].", slot);
        return -1;
    }
    MsgDes& des = q.des[desIdx];
    LinkHead& entry = row->Get[e].RcvMsgLinkHead;
    if (MoveListNode(q.des, desIdx, &q.q->ReadyMsgsLinkHandle, &entry) != 0) {
        ReadyListRewritten(q);  // a failed move links the message back at the tail
        ErrHere(3);
        WriteSysLog("EndGetMsg: Move RcvQ[%d] Link error", q.idx);
        return -1;
    }
    ReadyLeft(q, desIdx);
    des.TxId = slot;
    des.TxDeleted = take == TxTake::Deleted ? 1 : 0;
    des.TxGetTime = static_cast<int32_t>(std::time(nullptr));
    if (SetStatus(desFd, &des, desIdx, kMsgTxGet) != 0) {
        if (take == TxTake::Got) {
            // Made ready again it would reach a second reader. A restart
            // finds its record ready, as a rollback would leave it.
            des.Status = kMsgTxGet;
            ErrHere(kErrFileWrite);
            WriteSysLog("EndGetMsg: RcvQ[%d] MsgDes[%d] not stored as got in a transaction; a restart makes it "
                        "ready.",
                        q.idx, desIdx);
            return 0;
        }
        if (MoveListNode(q.des, desIdx, &entry, &q.q->ReadyMsgsLinkHandle) == 0) ReadyEntered(q, desIdx);
        des.TxId = -1;
        des.TxDeleted = 0;
        ErrHere(kErrFileWrite);
        WriteSysLog("SetStatus[%d][%d] error", q.idx, desIdx);
        return -1;
    }
    return 0;
}

}  // namespace

int RcvMsgFromRcvQue(int rcvQIdx, APP_QUE* request, ZORMSG_INFO* info, std::vector<char>* data,
                     int* length, int inMemory, GetAsk* asked) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("RcvMsgFromRcvQue")) return -1;
    RcvQueue q;
    if (request == nullptr || !GetRcvQueue(rcvQIdx, q)) return -1;
    ZORMSG_INFO criteria{};
    std::uint8_t eventSel[kEventInfoSize] = {};
    bool hasCriteria = false, hasSel = false;
    if (request->Command == AQCMD_GET || request->Command == AQCMD_GETSUB) {
        if (!ReadCriteria(*request, criteria, eventSel, hasSel)) return -1;
        hasCriteria = true;
        if (asked != nullptr) {
            asked->criteria = criteria;
            std::memcpy(asked->eventSel, eventSel, kEventInfoSize);
        }
    }

    const int dataFd = q.disk ? QueDataFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && dataFd < 0) return -1;
    const int d = FindFirstReady(q, hasCriteria ? &criteria : nullptr, hasSel ? eventSel : nullptr, dataFd);
    if (d == kDesListBroken) {
        ErrHere(3);
        WriteSysLog("some error in RCVQ [%s].", q.rec->QueRcvName);
        return -1;
    }
    if (d == kDesListEnd) {
        if (request->timeout != 0 && request->timeout != kGetNoWait &&
            QueueGetor(q, *request, criteria, eventSel) != 0)
            return -1;
        return kGetNothingMatched;
    }

    const bool memory = inMemory == 1 && q.disk;
    int rc;
    if (memory && data != nullptr) {
        rc = CopyToMemory(q, d, dataFd, info, *data, length);
    } else {
        BufChain chain;
        rc = CopyToRcvBuf(q, d, dataFd, chain, info);
        if (rc == kCopyOk) {
            request->bufHead = chain.head;
            request->bufTail = chain.tail;
            request->bufNum = chain.num;
        }
    }
    switch (rc) {
        case kCopyOk:
            request->BegRcvTime = q.des[d].BegTime;
            return d;
        case kCopyNoSpace:
            ErrHere(2);
            WriteSysLog("no space in RcvBuf");
            return -2;
        case kCopyLock:
            ErrHere(kErrSemLock);
            WriteSysLog("Write RcvBuf SemP error, semid=%d", lock.set());
            return -1;
        case kCopyNoMemory:
            ErrHere(kErrNoMemory);
            WriteSysLog("malloc fail!");
            return -1;
        case kCopyRead:
            ErrHere(kErrFileRead);
            WriteSysLog("RcvMsgFromRcvQue: read unit error in RCVQ [%s].", q.rec->QueRcvName);
            return -1;
        default:
            ErrHere(3);
            WriteSysLog("some error in RCVQ [%s].", q.rec->QueRcvName);
            return -1;
    }
}

int WaitForUnwrittenAnswer(int rcvQIdx, const APP_QUE& request, const GetAsk& asked) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("WaitForUnwrittenAnswer")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q)) return -1;
    APP_QUE waiting = request;
    if (waiting.timeout == kGetNoWait) waiting.timeout = 0;
    waiting.bufHead = waiting.bufTail = kNoLink;
    waiting.bufNum = 0;
    if (QueueGetor(q, waiting, asked.criteria, asked.eventSel) != 0) {
        ErrHere(2);
        WriteSysLog("RcvQ[%d]: a get whose answer could not be written has no getter to wait in; slot %d is "
                    "not answered.",
                    rcvQIdx, request.RgsLoc);
        return -1;
    }
    q.q->NeedCheckMsgGetor = 1;
    return 0;
}

int EndGetMsg(int rcvQIdx, int desIdx, int answerFailed, APP_QUE* request, int mode) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("EndGetMsg")) return -1;
    RcvQueue q;
    if (request == nullptr || !GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -1;
    if (answerFailed) {
        if (mode != 2) ReleaseRcvBufChain(*request);
        return 0;
    }
    MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgReady) {
        ErrHere(3);
        WriteSysLog("EndGetMsg: RcvQ[%d] MsgDes[%d] is not ready, Status = %d", rcvQIdx, desIdx, des.Status);
        return -1;
    }
    const int32_t eventType = des.EventType;
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && desFd < 0) return -1;

    if (request->TxFlag != kTxFlagInTx) {
        const RcvqHooks& hooks = GetRcvqHooks();
        if (des.udtype != kUdEvent && mode != 2 && hooks.ApRcvReport) {
            const char* local = View().Krnl.Ctrl ? View().Krnl.Ctrl->Sys.LocalNodeName : "";
            const int flag = std::strncmp(des.SrcNode, local, kNodeNameSize - 1) == 0 ? 1 : 2;
            hooks.ApRcvReport(rcvQIdx, desIdx, flag);
        }
        // The answer is a copy: the message keeps its place until its
        // reader says it took it (TakeHandedOut).
        if (HandOut(q, desIdx, request->RgsLoc, desFd) != 0) return -1;
    } else if (IntoTransaction(q, desIdx, request->RgsLoc, desFd, TxTake::Got) != 0) {
        return -1;
    }
    if (int32_t* counter = EventCounter(q, eventType); counter && *counter > 0) --*counter;
    return 0;
}

int TxDelRcvMsg(int rcvQIdx, int desIdx, int slot) {
    SemHold lock(kSemRcvQue);
    if (!lock.HeldOrLog("TxDelRcvMsg")) return -1;
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return -1;
    const MsgDes& des = q.des[desIdx];
    if (des.Status != kMsgReady) {
        ErrHere(3);
        WriteSysLog("TxDelRcvMsg: RcvQ[%d] MsgDes[%d] is not ready, Status = %d", rcvQIdx, desIdx, des.Status);
        return -1;
    }
    const int desFd = q.disk ? QueDesFd(QueSide::Rcv, rcvQIdx) : -1;
    if (q.disk && desFd < 0) return -1;
    if (IntoTransaction(q, desIdx, slot, desFd, TxTake::Deleted) != 0) return -1;
    if (int32_t* counter = EventCounter(q, des.EventType); counter && *counter > 0) --*counter;
    return ProgramMsgTaken(q);
}
