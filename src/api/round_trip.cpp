/*
 * Turns a queue exchange with the kernel into one blocking call that ends with an answer or with
 * an error telling whether the request may still take effect. RoundTrip writes the request, waits,
 * and after a failed wait tries to withdraw it.
 */
#include "api/round_trip.h"

#include "api/answer_wait.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/request.h"
#include "api/stop_point.h"
#include "kernel/app_codes.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// A rollback ends the transaction rolled back whichever way it goes: the
// kernel's, the monitor's or the next start's.
bool MayBeInDoubt(const APP_QUE& request) { return request.Command != AQCMD_ROLLBACK; }

}  // namespace

int RoundTrip(ZOR_ID* id, APP_QUE& request, const char* call, int timeoutError, APP_QUE* answer,
              const RoundTripWay& way) {
    // Must come before the write, or it could swallow the answer to the new request.
    DrainAnswers(id->rgsLoc, {});
    if (WriteRequest(id->rgsLoc, request, way.stamp) != 0) {
        // WriteRequest dropped the row's hold on the chain before it tried to write, so the chain
        // has to be given back here.
        ReleaseRequestChain(request);
        return ApiFail(id, kZorErrWriteQue, "%s:write qout fail!", call);
    }
    if (way.writtenPoint != nullptr) StopPoint(way.writtenPoint);
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("%s: rcver verified failed, %d=>%d", call, request.QueryTime, old.QueryTime);
    };
    struct Failure {
        int error;
        const char* why;
    };
    // These starting values are the ones a read error keeps.
    Failure failure{kZorErrReadQue, "read qaux fail"};
    switch (AwaitAnswer(View().QAUX, request, kQauxAnswerWait, stale, answer, way.who)) {
        case AnswerWait::Got: return 0;
        case AnswerWait::KernelGone: failure = {kZorErrNotExist, "kernel is not running"}; break;
        case AnswerWait::BrokerGone: failure = {kZorErrNotExist, "broker is not running"}; break;
        case AnswerWait::TimedOut: failure = {timeoutError, "read ans timeout"}; break;
        case AnswerWait::ReadError: break;
    }
    switch (Withdraw(request, way.forwarded, answer)) {
        // An answer found during the withdrawal still counts as success, although the wait had
        // failed.
        case Fate::Answered: return 0;
        case Fate::Withdrawn:
            return ApiFail(id, failure.error, "%s:%s, request withdrawn!", call, failure.why);
        case Fate::InDoubt: break;
    }
    if (!MayBeInDoubt(request)) return ApiFail(id, failure.error, "%s:%s!", call, failure.why);
    return ApiFail(id, kZorErrInDoubt, "%s:%s, request taken: in doubt!", call, failure.why);
}
