// GET and GETSUB: a ready message of a receive queue, answered on QIN with a
// RcvBuf chain, or a waiting getter.
#include <cstdint>
#include <cstring>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_common.h"
#include "node/log.h"

namespace {

// A transactional get needs its entry before the message is handed out: the
// answer must not go out for a message that then stays ready.
bool ClaimGetEntry(const APP_QUE& request, int rcvQIdx) {
    if (request.TxFlag != kTxFlagInTx) return true;
    RcvQueue q;
    Trans_Info_Tbl* row = TransRow(request.RgsLoc);
    if (row != nullptr && GetRcvQueue(rcvQIdx, q) && ClaimTransGet(*row, rcvQIdx, q.desCount) >= 0)
        return true;
    ErrHere(2);
    WriteSysLog("no space in Rcv Trans_Info_Tbl[%d].", request.RgsLoc);
    return false;
}

}  // namespace

int HandleGet(APP_QUE& request) {
    request.QueName[kAppQueNameChars] = '\0';
    const int rcvQIdx = RcvQByRequestName(request);
    if (rcvQIdx < 0) {
        ErrHere(3);
        WriteSysLog("que name[%s] is unknown", request.QueName);
        ReleaseRequestChain(request);
        AnswerOnQin(request, kAnsQueUnknown, kAnsTextGet);
        return 0;
    }
    // Held from taking the message to its end, so that no other process takes
    // the same message in between.
    SemHold lock(kSemRcvQue);
    if (!lock.held()) {
        ErrHere(218);
        WriteSysLog("Handle_QQUT_msg: Zor_SemP error, semid=%d, offset=%d.", lock.set(), kSemRcvQue);
        ReleaseRequestChain(request);
        AnswerOnQin(request, kAnsGetFail, kAnsTextGet);
        return -1;
    }
    const std::int32_t wait = request.timeout;
    ZORMSG_INFO info{};
    GetAsk asked;
    const int d = RcvMsgFromRcvQue(rcvQIdx, &request, &info, nullptr, nullptr, 0, &asked);
    if (d == kGetNothingMatched) {
        // A request that may wait now has a getter, answered later.
        if (wait != 0 && wait != kGetNoWait) return 0;
        if (AnswerOnQinNow(request, kAnsGetNoMsg, kAnsTextGet) != 0) WaitForUnwrittenAnswer(rcvQIdx, request, asked);
        return 0;
    }
    if (d < 0) {
        AnswerOnQin(request, d == -2 ? kAnsRcvBufShort : kAnsGetFail, kAnsTextGet);
        return 0;
    }
    if (!ClaimGetEntry(request, rcvQIdx)) {
        ReleaseRcvBufChain(request);
        AnswerOnQin(request, kAnsGetFail, kAnsTextGet);
        return 0;
    }
    MarkRequestTransaction(request);
    request.timeout = d;  // names the message to its reader
    const bool answered = AnswerOnQinNow(request, kAnsGetOk, kAnsTextGet) == 0;
    if (EndGetMsg(rcvQIdx, d, answered ? 0 : 1, &request, 0) != 0) {
        ErrHere(-1);
        WriteSysLog("Handle_QOUT_msg: EndGetMsg error, RcvQIdx=%d, MsgDesIdx=%d.", rcvQIdx, d);
    }
    // Its reader waits for an answer without a limit: the message stayed
    // ready and is offered to it again.
    if (!answered) {
        request.timeout = wait;
        WaitForUnwrittenAnswer(rcvQIdx, request, asked);
    }
    return 0;
}
