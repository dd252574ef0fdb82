#include "api/request.h"

#include <ctime>

#include "api/chain_return.h"
#include "api/held_chain.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/segments.h"

namespace {

// Returns a chain named by a record to its pool.
// The record is dropped first: a process killed in between leaks the chain
// rather than have the monitor give back units that may belong to another
// chain by then.
void GiveBackChain(int pool, const APP_QUE& record) {
    if (record.bufNum <= 0) return;
    DropHeldChain(record.RgsLoc);
    ReleaseChain(ProcessBufPool(pool), BufChain{record.bufHead, record.bufTail, record.bufNum});
}

}  // namespace

int DrainAnswers(int rgsLoc, const std::function<void(const APP_QUE&)>& onLeftover) {
    for (;;) {
        APP_QUE left{};
        if (T_QueRead(View().QAUX, &left, sizeof left, AnswerType(rgsLoc), 0) < 0)
            return LastCode() == kBqsErrNotFound ? 0 : -1;
        if (onLeftover) onLeftover(left);
    }
}

int BuildRequestChain(int rgsLoc, const ZORMSG_INFO* info, const char* data, int length, APP_QUE* request,
                      const ZORPS_INFO* ps) {
    // Recorded as soon as its units are taken, under the pool's member: a
    // kill from then on leaves them to the monitor. HoldChain is a plain
    // store into the login's own row and takes no lock, so it can run there.
    BufChain chain;
    if (WriteChain(ProcessBufPool(kSndBufPool), info, ps, data, length, chain,
                   [rgsLoc](std::int32_t head) { HoldChain(rgsLoc, kSndBufPool, head); }) != 0)
        return -1;
    request->bufHead = chain.head;
    request->bufTail = chain.tail;
    request->bufNum = chain.num;
    request->RgsLoc = rgsLoc;
    return 0;
}

int WriteRequest(int rgsLoc, APP_QUE& request, int32_t stamp) {
    request.mtype = kQueMtypeRequest;
    request.rtype = AnswerType(rgsLoc);
    request.RgsLoc = rgsLoc;
    request.QueryTime = stamp != kStampNow ? stamp : static_cast<int32_t>(std::time(nullptr));
    // Dropped before the write: a chain recorded after the kernel took it
    // could be given back twice (once by the kernel, once by the monitor).
    DropHeldChain(rgsLoc);
    return T_QueWrite(View().QOUT, &request, sizeof request) == 0 ? 0 : -1;
}

int ReadAnswer(int queue, const APP_QUE& request, int wait,
               const std::function<void(const APP_QUE&)>& onStale, APP_QUE* answer) {
    for (;;) {
        APP_QUE got{};
        if (T_QueRead(queue, &got, sizeof got, request.rtype, wait) < 0) return -1;
        const bool delivery = queue == View().QIN && got.Command == kAnsGetOk && got.bufNum > 0;
        const bool inTx = got.TxFlag == kTxFlagInTx;
        if (delivery) HoldChain(request.RgsLoc, kRcvBufPool, got.bufHead, inTx);
        if (got.QueryTime == request.QueryTime) {
            *answer = got;
            return 0;
        }
        if (onStale) onStale(got);
        if (delivery)
            ReturnToQueue(DeliveryOf(got), request.RgsLoc, true, "zor_getmsg");
    }
}

void ReleaseRequestChain(const APP_QUE& request) { GiveBackChain(kSndBufPool, request); }

void ReleaseAnswerChain(const APP_QUE& answer) { GiveBackChain(kRcvBufPool, answer); }

void ForgetChain(const APP_QUE& request) { DropHeldChain(request.RgsLoc); }
