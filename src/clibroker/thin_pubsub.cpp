// The publish/subscribe calls of a thin client, P 0 to P 8.
#include "clibroker/clilog.h"
#include "clibroker/executor_steps.h"
#include "clibroker/thin_calls.h"
#include "clibroker/thin_calls_common.h"
#include "node/err_codes.h"

namespace clibroker {
namespace {

int TcRegPub(AgentSession& s) {
    // The login steps differ only in the executor function and the log text; LoginCall does the
    // rest.
    return LoginCall(s, ZorExecutor_RegPub, "zor_regpub failed, details reason see zor's log");
}

int TcRegSub(AgentSession& s) {
    return LoginCall(s, ZorExecutor_RegSub, "zor_regsub failed, details reason see zor's log");
}

// A deregistration of a login of another kind is logged and goes on.
int Deregister(AgentSession& s, int kind, const char* wrongKind, const char* name, const char* failText) {
    if (Thin(s).executor().loginKind != kind) {
        CliErrHere(kExecutorErrCode);
        CliErrLog("%s", wrongKind);
    }
    // The reply comes from LogoutCall alone; the kind check above changes only the log.
    return LogoutCall(s, name, failText);
}

int TcDeregPub(AgentSession& s) {
    return Deregister(s, kLoginPublisher, "zor_deregpub: hasn't sucessfully call zor_regpub", "TcDeregPub",
                      "zor_deregpub failed, details reason see zor's log");
}

int TcDeregSub(AgentSession& s) {
    return Deregister(s, kLoginSubscriber, "zor_deregsub: hasn't sucessfully call zor_regpub", "TcDeregSub",
                      "zor_deregsub failed, details reason see zor's log");
}

int TcPub(AgentSession& s) {
    PsRequest& r = FieldsOf<PsRequest>(s);
    // The topic record is passed by address along with the message info, so the publication uses
    // the same PutCall path as its own request fields.
    return PutCall(Thin(s), r.rgsLoc, r.info, &r.ps);
}

// A withdrawal, subscription or cancellation after the rgsLoc check; the
// subscription answers with its MsgId.
int PsCall(AgentSession& s, const char* name, int (*step)(ZorExecutorRecord*, ZORMSG_INFO*, ZORPS_INFO*),
           const char* failText, bool replyInfo) {
    ThinAgent& a = Thin(s);
    PsRequest& r = FieldsOf<PsRequest>(s);
    // Checked before the step, so a request with another rgsLoc never reaches the executor.
    if (!a.SameSession(name, r.rgsLoc)) return a.Fail(a.sessionErrno());
    if (step(&a.executor(), &r.info, &r.ps) != 0) return StepFailed(a, failText);
    if (!replyInfo) return a.Succeed();
    // Built after the step has run on r.info in place, so the reply carries what the step wrote
    // there. Only TcSub asks for it; the other calls answer without a body.
    return a.Succeed(MsgReply{a.rgsLoc(), r.info, {}, {}, {}, 0});
}

int TcDelPub(AgentSession& s) {
    return PsCall(s, "TcDelPub", ZorExecutor_DelPub, "zor_delpub failed, details reason see zor's log", false);
}

int TcSub(AgentSession& s) {
    return PsCall(s, "TcSub", ZorExecutor_Sub, "zor_sub failed, details reason see zor's log", true);
}

int TcDelSub(AgentSession& s) {
    return PsCall(s, "TcDelSub", ZorExecutor_DelSub, "zor_delsub failed, details reason see zor's log", false);
}

int TcGetSubMsg(AgentSession& s) {
    ThinAgent& a = Thin(s);
    const PsRequest& r = FieldsOf<PsRequest>(s);
    // A session mismatch is answered with kErrSystem here, not with sessionErrno() as in PsCall.
    if (!a.SameSession("TcGetSubMsg", r.rgsLoc)) return a.Fail(kErrSystem);
    // Only the wait time is handed on, and the result of StartGet becomes the result of the call.
    return a.StartGet(r.wait);
}

}  // namespace

void RegisterThinPubSubCalls() {
    constexpr struct {
        CallHead head;
        CallHandler handler;
    } kCalls[] = {
        {{'P', 0}, TcRegPub}, {{'P', 1}, TcDeregPub}, {{'P', 2}, TcPub},    {{'P', 3}, TcDelPub},   {{'P', 4}, TcRegSub},
        {{'P', 5}, TcDeregSub}, {{'P', 6}, TcSub},    {{'P', 7}, TcDelSub}, {{'P', 8}, TcGetSubMsg},
    };
    // The head is the lookup key: type 'P' with id 6 leads to TcSub. The handlers are registered
    // for kClientThin only, and a new call needs its own row in the table.
    for (const auto& call : kCalls) RegisterCallHandler(kClientThin, call.head, call.handler);
}

}  // namespace clibroker
