// The queue calls of a thin client, C 0 to C 9.
#include "clibroker/thin_calls.h"

#include <unistd.h>

#include <cstring>

#include "clibroker/clilog.h"
#include "clibroker/executor_steps.h"
#include "clibroker/thin_calls_common.h"
#include "node/err_codes.h"

namespace clibroker {
namespace {

int TcLogin(AgentSession& s) {
    return LoginCall(s, ZorExecutor_Login, "zor_login failed, details reason see zor's log");
}

int TcLogout(AgentSession& s) {
    return LogoutCall(s, "TcLogout", "zor_logout failed, details reason see zor's log");
}

int TcPutmsg(AgentSession& s) {
    const MsgRequest& r = FieldsOf<MsgRequest>(s);
    return PutCall(Thin(s), r.rgsLoc, r.info, nullptr);
}

int TcGetMsg(AgentSession& s) {
    ThinAgent& a = Thin(s);
    const MsgRequest& r = FieldsOf<MsgRequest>(s);
    if (!a.SameSession("TcGetMsg", r.rgsLoc)) return a.Fail(kErrSystem);
    // The handler returns after the first attempt; when that gives kCallPending, Retry makes the
    // later ones from the same request.
    return a.StartGet(r.wait);
}

int TcGetEvent(AgentSession& s) {
    ThinAgent& a = Thin(s);
    const GetEventRequest& r = FieldsOf<GetEventRequest>(s);
    if (!a.SameSession("TcGetEvent", r.rgsLoc)) return a.Fail(a.sessionErrno());
    return a.StartGet(r.wait);
}

// A transaction step after the rgsLoc check, and what becomes of the kept
// files when it succeeds.
int TransactionCall(AgentSession& s, const char* name, const char* separator, int (*step)(ZorExecutorRecord*),
                    const char* failText, void (*files)(KeptFiles&)) {
    ThinAgent& a = Thin(s);
    if (!a.SameSession(name, FieldsOf<ValueRequest>(s).value, separator)) return a.Fail(a.sessionErrno());
    // The kept files are touched only after the step succeeds. When it fails they stay listed, so
    // a later commit, rollback or close can still settle them.
    if (step(&a.executor()) != 0) return StepFailed(a, failText);
    files(a.files());
    return a.Succeed();
}

int TcBegin(AgentSession& s) {
    return TransactionCall(s, "TcBegin", "", ZorExecutor_Begin, "zor_begin failed, details reason see zor's log",
                           [](KeptFiles&) {});
}

// The node owns the files put once committed; files received go.
int TcCommit(AgentSession& s) {
    return TransactionCall(s, "TcCommit", ":", ZorExecutor_Commit, "zor_commit failed, details reason see zor's log",
                           [](KeptFiles& f) {
                               // Forgetting only drops the entries, so the put files stay on disk,
                               // while deleting unlinks the received ones.
                               f.Forget(kKeptPut);
                               f.Delete(kKeptReceived);
                           });
}

// Files put are taken back; files received stay the node's.
int TcRollback(AgentSession& s) {
    return TransactionCall(s, "TcRollback", ":", ZorExecutor_Rollback,
                           "zor_rollback failed, details reason see zor's log", [](KeptFiles& f) {
                               f.Forget(kKeptReceived);
                               f.Delete(kKeptPut);
                           });
}

int GetLocalNode(AgentSession& s) {
    ThinAgent& a = Thin(s);
    if (CliDbgHere()) CliDbgLog(3, kCliDbgRequest, "GetLocalNode(%d)", FieldsOf<ValueRequest>(s).value);
    // Room for 20 characters and a terminator, which is written again below in case the call
    // filled the whole buffer.
    char name[21] = {};
    if (zor_getlocalname(name, sizeof name) != 0) {
        CliErrHere(kExecutorErrCode);
        CliErrLog("zor_getlocalname failed, details reason see zor's log");
        return a.Fail(kErrSystem);
    }
    name[sizeof name - 1] = '\0';
    return a.Succeed(NodeNameReply{name});
}

int TcDelMsg(AgentSession& s) {
    ThinAgent& a = Thin(s);
    DelMsgRequest& r = FieldsOf<DelMsgRequest>(s);
    if (!a.SameSession("TcDelMsg", r.rgsLoc)) return a.Fail(a.sessionErrno());
    // The selector always travels, all zero when the client sent none.
    if (ZorExecutor_DelMsg(&a.executor(), &r.info, &r.event) != 0)
        return StepFailed(a, "zor_delmsg failed, details reason see zor's log");
    return a.Succeed();
}

}  // namespace

int StepFailed(ThinAgent& agent, const char* text) {
    CliErrHere(kExecutorErrCode);
    CliErrLog("%s", text);
    return agent.Fail(agent.sessionErrno());
}

int LoginCall(AgentSession& s, int (*login)(ZorExecutorRecord*, int), const char* failText) {
    ThinAgent& a = Thin(s);
    if (login(&a.executor(), FieldsOf<ValueRequest>(s).value) != 0) return StepFailed(a, failText);
    // Later calls that check SameSession compare the client's value with this rgsLoc.
    return a.Succeed(ValueReply{a.rgsLoc()});
}

int LogoutCall(AgentSession& s, const char* name, const char* failText) {
    ThinAgent& a = Thin(s);
    if (!a.SameSession(name, FieldsOf<ValueRequest>(s).value)) return a.Fail(a.sessionErrno());
    if (ZorExecutor_Logout(&a.executor()) != 0) return StepFailed(a, failText);
    return a.Succeed();
}

// Sends the received content to the executor as a put, or as a publish when ps is given. The
// content belongs to the packet and is freed on each way out. A file's ownership changes midway:
// until the delete flag is cleared the content answers for the file, and afterwards this function
// has to unlink it when the put fails.
int PutCall(ThinAgent& a, std::int32_t clientRgsLoc, const ZORMSG_INFO& info, ZORPS_INFO* ps) {
    const bool pub = ps != nullptr;
    ThinPacket& packet = a.packet();
    MsgContent& content = packet.content();
    if (!a.SameSession("TcPutmsg", clientRgsLoc)) {
        MsgContent_Free(&content);
        return a.Fail(a.sessionErrno());
    }
    // Tested on its own first, because any other state than received is answered below as a file
    // that already exists.
    if (packet.bodyState() == BodyState::kNameRefused) {
        MsgContent_Free(&content);
        return a.Fail(kErrSystem);
    }
    if (packet.bodyState() != BodyState::kReceived) {
        MsgContent_Free(&content);
        CliErrHere(kErrFileExists);
        CliErrLog("cannot create file because file already exists");
        return a.Fail(kErrFileExists);
    }
    ExtendedMsg msg{info, nullptr, 0};
    const char clientRemoveFlag = msg.info.RemoveFileFlag;
    // The node removes the broker's copy of a file once it has been sent.
    msg.info.RemoveFileFlag = 1;
    const char* data = MsgContent_GetData(&content);
    if (data == nullptr) {
        MsgContent_Free(&content);
        CliErrHere(kExecutorErrCode);
        CliErrLog("cannot get the message content used for %s, maybe some unknow communication error occured",
                  pub ? "zor_pub" : "zor_putmsg");
        return a.Fail(kErrSystem);
    }
    const bool file = content.Kind == kMsgContentFile;
    std::string fileName;
    std::string path;
    if (file) {
        // Copied because the name must last through the put and the path is needed after the
        // content is freed.
        fileName = data;
        path = content.Path;
        if (MsgContent_SetDeleteFlag(&content, 0) != 0) {
            MsgContent_Free(&content);
            CliErrHere(kExecutorErrCode);
            CliErrLog("cannot change file's owner to zor api");
            return a.Fail(kErrSystem);
        }
        a.NoteMadeDirectories(std::move(content.MadeDirectories));
        msg.content = fileName.data();
        // The executor gets the file's name as content, not its bytes: for a.dat MsgLen becomes 5,
        // with no terminator counted.
        msg.info.MsgLen = static_cast<std::int32_t>(fileName.size());
    } else {
        // The length is the content's, whatever the record claims, so the
        // session never reads past it.
        msg.content = content.Data.get();
        // A client that claims 500 bytes but sent 120 gets MsgLen 120.
        msg.info.MsgLen = static_cast<std::int32_t>(content.ValueSize);
    }
    const bool inTransaction = ZorExecutor_IsInTrans(a.executor());
    const int put = pub ? ZorExecutor_Pub(&a.executor(), &msg, ps) : ZorExecutor_PutMsg(&a.executor(), &msg);
    // Not earlier: for content in memory the message points into content.Data until the put
    // returns.
    MsgContent_Free(&content);
    if (put != 0) {
        // The node did not take the file and the content no longer deletes it, so the copy would
        // be left behind.
        if (file) unlink(path.c_str());
        return a.Fail(a.sessionErrno());
    }
    // Within a transaction the put can still be undone: rollback unlinks this path, commit just
    // forgets it. Outside one nothing is recorded, since no later step will take the file back.
    if (file && inTransaction) a.files().Add(path, kKeptPut);
    // The reply to a put shows the client its own flag again; a publish replies with the 1 set
    // above.
    if (!pub) msg.info.RemoveFileFlag = clientRemoveFlag;
    return a.Succeed(MsgReply{a.rgsLoc(), msg.info, {}, {}, {}, 0});
}

void RegisterThinCalls() {
    // Each row ties a call's head to its handler, so C 5 runs TcCommit. A new call needs a row
    // here, and its request must parse into the fields type its handler asks for, or std::get
    // throws.
    constexpr struct {
        CallHead head;
        CallHandler handler;
    } kCalls[] = {
        {{'C', 0}, TcLogin},  {{'C', 1}, TcLogout},   {{'C', 2}, TcPutmsg},     {{'C', 3}, TcGetMsg},
        {{'C', 4}, TcBegin},  {{'C', 5}, TcCommit},   {{'C', 6}, TcRollback},   {{'C', 7}, GetLocalNode},
        {{'C', 8}, TcGetEvent}, {{'C', 9}, TcDelMsg},
    };
    for (const auto& call : kCalls) RegisterCallHandler(kClientThin, call.head, call.handler);
    RegisterThinPubSubCalls();
}

}  // namespace clibroker
