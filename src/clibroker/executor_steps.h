// The common form of the executor's operations, shared by its files.
#pragma once

#include <cstdarg>

#include "clibroker/clilog.h"
#include "clibroker/executor.h"

namespace clibroker {

// The broker's error code of session failures and executor refusals.
inline constexpr int kExecutorErrCode = 2221;

// A refusal by the executor itself: last result -1, the text kept and
// logged. Always -1.
int ExecutorRefuse(ZorExecutorRecord* rec, const char* text);

template <class... Args>
void ExecutorTrace(const char* format, Args... args) {
    if (CliDbgHere()) CliDbgLog(3, kCliDbgRequest, format, args...);
}

template <class... Args>
void ExecutorFailed(const char* format, Args... args) {
    CliErrHere(kExecutorErrCode);
    CliErrLog(format, args...);
}

// A session call traced by name with the session's row; its result is the
// last result, and onSuccess runs when it is not negative. 0 or -1.
template <class Call, class Success = void (*)()>
int ExecutorCall(ZorExecutorRecord* rec, const char* name, Call call, Success onSuccess = [] {}) {
    ExecutorTrace("%s(%d) begin", name, rec->session.rgsLoc);
    const int result = call();
    rec->lastResult = result;
    if (result < 0) {
        ExecutorFailed("%s(%d) failed, rval=%d, zorerrno=%d", name, rec->session.rgsLoc, result,
                       rec->session.zorerrno);
        return -1;
    }
    ExecutorTrace("%s(%d) end, rval=%d", name, rec->session.rgsLoc, result);
    onSuccess();
    return 0;
}

// A getter's session result as the executor's: kGotMessage, kNoAnswerYet,
// kNoMessage or -1 (logged).
int GetterResult(ZorExecutorRecord* rec, const char* call, int result);

// An empty buffer message gets an empty content rather than none.
void PrepareContent(ExtendedMsg* msg);
// Every field of a message about to be put or published.
void TraceMsg(const ZorExecutorRecord* rec, const char* call, const ExtendedMsg* msg);
// The end of a put or publish with the session's result: 0 or -1.
int PutEnded(ZorExecutorRecord* rec, const char* call, const ExtendedMsg* msg, int result);

}  // namespace clibroker
