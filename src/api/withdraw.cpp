#include "api/withdraw.h"

#include <cstring>

#include "api/answer_wait.h"
#include "api/held_chain.h"
#include "api/request.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kDeleteAnswerWait = 120;

// Asks the kernel to delete the forwarded request from the broker's queue.
Fate DeleteForwarded(const APP_QUE& written, const ForwardedTo& forwarded, APP_QUE* answer) {
    ZORMSG_INFO criteria{};
    std::strncpy(criteria.QueName, forwarded.queue, sizeof criteria.QueName - 1);
    criteria.MsgId = forwarded.msgId;
    APP_QUE del{};
    if (BuildRequestChain(written.RgsLoc, &criteria, nullptr, 0, &del) != 0) return Fate::InDoubt;
    del.Command = AQCMD_DEL;
    del.TxFlag = 0;
    del.timeout = kDeleteAnswerWait;
    // Its own stamp: the request's answer, should it come first, is told
    // apart from the delete's.
    if (WriteRequest(written.RgsLoc, del, written.QueryTime + 1) != 0) {
        ReleaseRequestChain(del);
        return Fate::InDoubt;
    }
    bool answered = false;
    const auto early = [&](const APP_QUE& other) {
        if (other.QueryTime != written.QueryTime) return;
        *answer = other;
        answered = true;
    };
    APP_QUE deleted{};
    const AnswerWait waited = AwaitAnswer(View().QAUX, del, kDeleteAnswerWait, early, &deleted);
    if (waited != AnswerWait::Got) TakeBackRequest(del);
    // The request's answer, written before the delete was served, is read
    // first; one written in between is looked for once more.
    if (!answered && ReadAnswer(View().QAUX, written, 0, {}, answer) == 0) answered = true;
    if (answered) return Fate::Answered;
    if (waited == AnswerWait::Got && deleted.Command == kAnsDelOk) return Fate::Withdrawn;
    return Fate::InDoubt;
}

}  // namespace

bool TakeBackRequest(const APP_QUE& written) {
    if (T_QueTakeBack(View().QOUT, &written, sizeof written) != 0) return false;
    // The chain is the login's again until it is back in the pool.
    if (written.bufNum > 0) HoldChain(written.RgsLoc, kSndBufPool, written.bufHead);
    ReleaseRequestChain(written);
    return true;
}

Fate Withdraw(const APP_QUE& written, const ForwardedTo* forwarded, APP_QUE* answer) {
    if (TakeBackRequest(written)) return Fate::Withdrawn;
    if (forwarded == nullptr || KernelGone()) return Fate::InDoubt;
    return DeleteForwarded(written, *forwarded, answer);
}
