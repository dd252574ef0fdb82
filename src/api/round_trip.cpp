#include "api/round_trip.h"

#include "api/answer_wait.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/request.h"
#include "node/log.h"
#include "node/segments.h"

int RoundTrip(ZOR_ID* id, APP_QUE& request, const char* call, int timeoutError, APP_QUE* answer,
              int32_t stamp, Answerer who) {
    DrainAnswers(id->rgsLoc, {});
    if (WriteRequest(id->rgsLoc, request, stamp) != 0) {
        ReleaseRequestChain(request);
        return ApiFail(id, kZorErrWriteQue, "%s:write qout fail!", call);
    }
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("%s: rcver verified failed, %d=>%d", call, request.QueryTime, old.QueryTime);
    };
    switch (AwaitAnswer(View().QAUX, request, kQauxAnswerWait, stale, answer, who)) {
        case AnswerWait::Got: return 0;
        case AnswerWait::KernelGone: return ApiFail(id, kZorErrNotExist, "%s:kernel is not running!", call);
        case AnswerWait::BrokerGone: return ApiFail(id, kZorErrNotExist, "%s:broker is not running!", call);
        case AnswerWait::TimedOut: return ApiFail(id, timeoutError, "%s: read ans timeout!", call);
        case AnswerWait::ReadError: break;
    }
    return ApiFail(id, kZorErrReadQue, "%s:read qaux fail!", call);
}
