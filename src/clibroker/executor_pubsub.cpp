// The executor's events, deletes and publish/subscribe calls.
#include "clibroker/executor_steps.h"

#include "api/zcli_session.h"

namespace clibroker {
namespace {

// PsStep uses this text too, so a refused subscribe or publication delete is logged with the same
// words as a refused get.
constexpr const char* kNoLoginGet = "cannot get message if hasn't login";

// Adds the login check in front of ExecutorCall. The callers' lambdas capture by reference, which
// holds because the call runs before this returns and is not stored.
template <class Call>
int PsStep(ZorExecutorRecord* rec, const char* name, Call call) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, kNoLoginGet);
    return ExecutorCall(rec, name, call);
}

}  // namespace

int ZorExecutor_Pub(ZorExecutorRecord* rec, ExtendedMsg* msg, ZORPS_INFO* ps) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, "cannot put message if hasn't login");
    // An empty message gets its content before it is traced and published, in the same order as in
    // ZorExecutor_PutMsg.
    PrepareContent(msg);
    // Traced separately because the topic is in ps, while TraceMsg shows just the fields of the
    // message itself.
    ExecutorTrace("zor_zcli_pub: topic=<%.256s>", ps->TopicName);
    TraceMsg(rec, "zor_zcli_pub", msg);
    const int result = zor_zcli_pub(&rec->session, &msg->info, ps, msg->content);
    return PutEnded(rec, "zor_zcli_pub", msg, result);
}

namespace {

using EventGetter = int (*)(ZOR_ID*, const char*, ZORMSG_INFO*, ZOREVENT_INFO*, char**, int, std::uint32_t*);

// Both event gets run through here and differ only in the getter passed. The traces name
// zor_zcli_getevent for either, so a log does not tell which one ran.
int GetEventBy(EventGetter getter, ZorExecutorRecord* rec, const char* queue, ExtendedMsg* msg,
               ZOREVENT_INFO* event, std::uint32_t* stamp) {
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, kNoLoginGet);
    // Done after the login check, so a refused call leaves the caller's content pointer as it was.
    msg->content = nullptr;
    if (msg->timeout < 0) msg->timeout = -1;
    ExecutorTrace("zor_zcli_getevent(%d) begin: queue=%.40s, timeout=%d", rec->session.rgsLoc, queue, msg->timeout);
    // The getter runs while the arguments are evaluated, so GetterResult already finds this call's
    // zorerrno in the session when it logs a failure.
    return GetterResult(rec, "zor_zcli_getevent",
                        getter(&rec->session, queue, &msg->info, event, &msg->content, msg->timeout, stamp));
}

}  // namespace

int ZorExecutor_GetEvent(ZorExecutorRecord* rec, const char* queue, ExtendedMsg* msg, ZOREVENT_INFO* event,
                         std::uint32_t* stamp) {
    return GetEventBy(zor_zcli_getevent, rec, queue, msg, event, stamp);
}

int ZorExecutor_GetEventInTransaction(ZorExecutorRecord* rec, const char* queue, ExtendedMsg* msg,
                                      ZOREVENT_INFO* event, std::uint32_t* stamp) {
    // No check of inTransaction is made on this path; the caller decides when to use it in place
    // of the plain get.
    return GetEventBy(ZcliGetEventInTransaction, rec, queue, msg, event, stamp);
}

int ZorExecutor_DelPub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    return PsStep(rec, "zor_zcli_delpub", [&] { return zor_zcli_delpub(&rec->session, info, ps); });
}

int ZorExecutor_Sub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    return PsStep(rec, "zor_zcli_sub", [&] { return zor_zcli_sub(&rec->session, info, ps); });
}

int ZorExecutor_DelSub(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    return PsStep(rec, "zor_zcli_delsub", [&] { return zor_zcli_delsub(&rec->session, info, ps); });
}

int ZorExecutor_DelMsg(ZorExecutorRecord* rec, ZORMSG_INFO* info, ZOREVENT_INFO* event) {
    // Written out instead of using PsStep so that the refusal speaks of deleting; the rest of the
    // path is the same.
    if (rec->loggedIn != 1) return ExecutorRefuse(rec, "cannot del message if hasn't login");
    return ExecutorCall(rec, "zor_zcli_delmsg", [&] { return zor_zcli_delmsg(&rec->session, info, event); });
}

}  // namespace clibroker
