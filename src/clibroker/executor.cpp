/*
 * Wraps the session calls of one connection in a record that remembers login, transaction state
 * and the last raw result. A call first checks that state and is refused without reaching the
 * session if it does not fit; otherwise the session runs, its result is stored, and failures are
 * logged. Login comes before puts and gets, and an open transaction is rolled back before the
 * logout. Return values are the executor's own small codes, while the session's code stays in
 * lastResult.
 */
#include "clibroker/executor.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "clibroker/clilog.h"
#include "clibroker/executor_steps.h"

namespace clibroker {
namespace {

// The three public logins differ just in the kind they store here. A second login is refused
// before the session is touched, so the existing one stays usable.
int LoginAs(ZorExecutorRecord* rec, int prgType, int kind) {
    if (rec->loggedIn == 1) return ExecutorRefuse(rec, "you have already login");
    ExecutorTrace("zor_zcli_login(%d) begin", prgType);
    const int result = zor_zcli_login(&rec->session, prgType);
    rec->lastResult = result;
    if (result < 0) {
        // The failed login may have taken a row: give it back. Its zorerrno
        // is then the one the logout left.
        zor_zcli_logout(&rec->session);
        // Traced with prgType, as at the start, because a failed login leaves no row to name; the
        // success trace uses the row instead.
        ExecutorFailed("zor_zcli_login(%d) end; rval=%d", prgType, result);
        return -1;
    }
    ExecutorTrace("zor_zcli_login(%d) end, rval=%d", rec->session.rgsLoc, result);
    rec->loggedIn = 1;
    // Logout reads this and calls the session's logout only for the three known kinds.
    rec->loginKind = kind;
    return 0;
}

// Runs a session call that needs an open transaction (or none): the flag
// after success is given.
int TransactionStep(ZorExecutorRecord* rec, bool wantOpen, const char* refusal, const char* call,
                    int (*step)(ZOR_ID*), int flagAfter) {
    // One comparison serves both directions: Begin wants the flag down, Commit and Rollback want
    // it up. The flag changes on success alone, so after a failed commit the record still counts
    // as in transaction and a rollback is accepted.
    if (ZorExecutor_IsInTrans(*rec) != wantOpen) return ExecutorRefuse(rec, refusal);
    return ExecutorCall(rec, call, [&] { return step(&rec->session); }, [&] { rec->inTransaction = flagAfter; });
}

}  // namespace

// A getter's session result as the executor's.
int GetterResult(ZorExecutorRecord* rec, const char* call, int result) {
    // The raw code is kept before it is translated: for a result of -6 the caller gets kNoMessage
    // (2), while ZorExecutor_GetError gives 6.
    rec->lastResult = result;
    if (result >= 0) return kGotMessage;
    // This result and the next are ordinary outcomes of a get, so neither is logged as an error.
    if (result == -5) return kNoAnswerYet;
    if (result == -6) return kNoMessage;
    ExecutorFailed("%s(%d) end: rval=%d %d", call, rec->session.rgsLoc, result, rec->session.zorerrno);
    return -1;
}

int ExecutorRefuse(ZorExecutorRecord* rec, const char* text) {
    rec->lastResult = -1;
    // Text beyond 199 characters is cut and still terminated; the "%s" keeps a percent sign in it
    // from being read as a format.
    std::snprintf(rec->errorText, sizeof rec->errorText, "%s", text);
    CliErrHere(kExecutorErrCode);
    CliErrLog("%s", text);
    return -1;
}

// Overwrites the record without ending a session it may hold, so it belongs before the first login
// or after ZorExecutor_Close.
void ZorExecutor_Init(ZorExecutorRecord* rec) { *rec = ZorExecutorRecord{}; }

int ZorExecutor_Login(ZorExecutorRecord* rec, int prgType) { return LoginAs(rec, prgType, kLoginPlain); }
int ZorExecutor_RegPub(ZorExecutorRecord* rec, int prgType) { return LoginAs(rec, prgType, kLoginPublisher); }
int ZorExecutor_RegSub(ZorExecutorRecord* rec, int prgType) { return LoginAs(rec, prgType, kLoginSubscriber); }

int ZorExecutor_Logout(ZorExecutorRecord* rec) {
    int result = 0;
    // The rollback needs the session, so it has to precede the logout. Its result is what the
    // caller gets only when no login is recorded; otherwise the logout's result replaces it.
    if (ZorExecutor_IsInTrans(*rec)) {
        result = ZorExecutor_Rollback(rec);
        if (result != 0) {
            CliErrHere(kExecutorErrCode);
            CliErrLog("ZorExecutor_Rollback failed");
        }
        // Cleared even if the rollback failed, since the step leaves the flag up then and the
        // record would carry it into the next login.
        rec->inTransaction = 0;
    }
    if (rec->loggedIn != 1) return result;
    if (rec->loginKind == kLoginPlain || rec->loginKind == kLoginPublisher || rec->loginKind == kLoginSubscriber) {
        result = ExecutorCall(rec, "zor_zcli_logout", [&] { return zor_zcli_logout(&rec->session); });
    } else {
        CliErrHere(kExecutorErrCode);
        CliErrLog("ZorExecutor_Logout: login function is unknown(%d)", rec->loginKind);
        result = -1;
    }
    // Cleared whatever the logout returned; a flag left at 1 would make the next login refuse as
    // already logged in.
    rec->loggedIn = 0;
    rec->loginKind = -1;
    return result;
}

int ZorExecutor_Begin(ZorExecutorRecord* rec) {
    return TransactionStep(rec, false, "cannot start a transaction while already in transaction", "zor_zcli_begin",
                           zor_zcli_begin, 1);
}

int ZorExecutor_Commit(ZorExecutorRecord* rec) {
    return TransactionStep(rec, true, "cannot commit while not in transaction", "zor_zcli_commit", zor_zcli_commit, 0);
}

int ZorExecutor_Rollback(ZorExecutorRecord* rec) {
    return TransactionStep(rec, true, "cannot rollback while not in transaction", "zor_zcli_rollback",
                           zor_zcli_rollback, 0);
}

int ZorExecutor_PutMsg(ZorExecutorRecord* rec, ExtendedMsg* msg) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, "cannot put message if hasn't login");
    // Must come before the trace and the put, as both read the content pointer it may set.
    PrepareContent(msg);
    TraceMsg(rec, "zor_zcli_putmsg", msg);
    msg->info.FuncFlag = 1;
    const int result = zor_zcli_putmsg(&rec->session, &msg->info, msg->content, -1);
    return PutEnded(rec, "zor_zcli_putmsg", msg, result);
}

int ZorExecutor_GetMsg(ZorExecutorRecord* rec, ExtendedMsg* msg, std::uint32_t* stamp) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, "cannot get message if hasn't login");
    // Any negative time-out is turned into -1, so -30 and -1 are the same request; the change
    // stays in the caller's message.
    if (msg->timeout < 0) msg->timeout = -1;
    ExecutorTrace("zor_zcli_getmsg(%d) begin: timeout=%d", rec->session.rgsLoc, msg->timeout);
    const int got = GetterResult(rec, "zor_zcli_getmsg",
                                 zor_zcli_getmsg(&rec->session, &msg->info, &msg->content, msg->timeout, stamp));
    // The text is bounded by MsgLen, so the content of a file message need not be terminated to be
    // traced.
    if (got == kGotMessage && msg->info.MsgType == FILE_MSG && msg->content != nullptr)
        ExecutorTrace("zor_zcli_getmsg(%d) file=%.*s", rec->session.rgsLoc, msg->info.MsgLen, msg->content);
    return got;
}

int ZorExecutor_GetSubMsg(ZorExecutorRecord* rec, ExtendedMsg* msg, ZORPS_INFO* ps, std::uint32_t* stamp) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, "cannot get message if hasn't login");
    // Drops the pointer of an earlier get, so that it cannot be mistaken for content of this call.
    msg->content = nullptr;
    if (msg->timeout < 0) msg->timeout = -1;
    ExecutorTrace("zor_zcli_getsubmsg(%d) begin: timeout=%d", rec->session.rgsLoc, msg->timeout);
    return GetterResult(rec, "zor_zcli_getsubmsg",
                        zor_zcli_getsubmsg(&rec->session, &msg->info, ps, &msg->content, msg->timeout, stamp));
}

void ZorExecutor_Close(ZorExecutorRecord* rec) {
    // Rolls back here and lowers the flag, so the logout below finds no open transaction and does
    // not try again. Failures are logged but not returned.
    if (ZorExecutor_IsInTrans(*rec)) {
        if (ZorExecutor_Rollback(rec) != 0) {
            CliErrHere(kExecutorErrCode);
            CliErrLog("ZorExecutor_Rollback failed");
        }
        rec->inTransaction = 0;
    }
    if (rec->loggedIn == 1 && ZorExecutor_Logout(rec) != 0) {
        CliErrHere(kExecutorErrCode);
        CliErrLog("ZorExecutor_LogoutByFunc failed");
    }
    rec->loggedIn = 0;
}

int ZorExecutor_Attach() {
    static std::once_flag once;
    static int attached = -1;
    // Threads that arrive during the first attempt wait for it, and its result is kept for the
    // life of the process: after a failure, later calls return -1 without a new attempt.
    std::call_once(once, [] {
        int error = 0;
        // Attached already (12, by another agent) is as good.
        attached = zor_zcli_conn(&error) == 0 || error == 12 ? 0 : -1;
        if (attached != 0) {
            CliErrHere(kExecutorErrCode);
            CliErrLog("zor_zcli_conn failed(%d)", error);
        }
    });
    return attached;
}

}  // namespace clibroker
