// zor_delmsg: asks the kernel to remove the messages of a queue that match
// a record (and an event); inside a transaction the removal waits for the
// commit.
#include <cstring>

#include "api/answer_wait.h"
#include "api/answers.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/delete_request.h"
#include "api/msginfo_text.h"
#include "api/registration.h"
#include "api/request.h"
#include "api/stop_point.h"
#include "api/trans.h"
#include "kernel/app_codes.h"
#include "kernel/records/report_records.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Serves both as the timeout written into the request and as the limit of the wait for its answer,
// so the two agree.
constexpr int kDelAnswerWait = 120;

}  // namespace

int RequestDelete(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event, const char* call) {
    if (info == nullptr) return ApiFail(id, kZorErrArg, "%s:pUsrMsg is NULL!", call);
    TerminateNames(*info);
    // The caller's MsgLen is overwritten: the chain's payload is the event record, or nothing when
    // only info selects.
    info->MsgLen = event != nullptr ? static_cast<int32_t>(kEventInfoSize) : 0;
    APP_QUE que{};
    if (BuildRequestChain(id->rgsLoc, info, reinterpret_cast<const char*>(event), info->MsgLen, &que) != 0)
        return ApiFail(id, kZorErrBuffer, "%s:WriteBuffer fail!", call);
    StopPoint("del.built");
    que.Command = AQCMD_DEL;
    // Inside a transaction the kernel holds what matched until the commit.
    que.TxFlag = InTransactionFlag(id);
    que.timeout = kDelAnswerWait;
    // Clears old answers before the request goes out; done after the write, it could discard the
    // very answer waited for.
    DrainAnswers(id->rgsLoc, {});
    if (WriteRequest(id->rgsLoc, que) != 0) {
        // Only a request that was not written still has its chain released here; the failures
        // further down leave the chain alone.
        ReleaseRequestChain(que);
        return ApiFail(id, kZorErrWriteQue, "%s:write qout fail!", call);
    }

    StopPoint("del.written");
    APP_QUE answer{};
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("%s: rcver verified failed, %d=>%d.", call, que.QueryTime, old.QueryTime);
    };
    // Giving up here does not withdraw the request, so after either failure the messages may still
    // be removed.
    const AnswerWait waited = AwaitAnswer(View().QAUX, que, kDelAnswerWait, stale, &answer);
    if (waited == AnswerWait::KernelGone)
        return ApiFail(id, kZorErrNotExist, "%s:kernel is not running!", call);
    if (waited != AnswerWait::Got) return ApiFail(id, kZorErrReadQue, "%s:read qaux fail!", call);
    const int error = DelAnswerError(answer.Command);
    if (error == 0) {
        ApiTrace({4}, "%s ok!", call);
        return 0;
    }
    // No match sets the error without a log line; other refusals are logged.
    if (error == kZorErrNoMsg) return ApiErr(id, error);
    // Both forms log a refusal under the local call's name.
    return ApiFail(id, error, "zor_delmsg:zor_delmsg fail!");
}

// A null id gives a bare -1, as there is no record to hold an error number. Attachment is checked
// before the login.
extern "C" int zor_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event) {
    if (id == nullptr) return -1;
    if (!ApiAttached()) return ApiFail(id, kZorErrNotAttached, "zor_delmsg:not conn!");
    if (CheckRgsLoc(id) != 0) return ApiFail(id, kZorErrNotLogin, "zor_delmsg: not login");
    return RequestDelete(id, info, event, "zor_delmsg");
}
