// The gets of a thin client (C 3, C 8, P 8): they wait without blocking the
// task. A get writes its request with a stamp and is retried each task
// cycle until the kernel answers; the kernel is never asked to wait longer
// than kKernelWaitMax, and a longer or unlimited wait is re-issued. A get the
// client abandons keeps its stamp, so the kernel's answer is read by the next
// get of the same call and queue, and no other get is served before it.
//
// Every get runs inside a transaction: the client's own, or else one of the
// get alone (its delivery transaction), committed once the reply is written
// whole. An event got within the client's own transaction is part of no
// transaction: it is handed out, and told taken once the reply is written.
// A message that reaches a session whose client has gone, or whose reply
// cannot be written whole, goes back into its queue, whatever its kind
// (buffer, file, event or subscription message).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "api/chain_return.h"
#include "clibroker/clilog.h"
#include "clibroker/executor_steps.h"
#include "clibroker/thin_agent.h"
#include "clibroker/thin_calls.h"
#include "node/env.h"
#include "node/err_codes.h"

namespace clibroker {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUpAfter = std::chrono::seconds(5);

bool IsSubGet(CallHead head) { return head == CallHead{'P', 8}; }
bool IsEventGet(CallHead head) { return head == CallHead{'C', 8}; }

// The message part of each get request.
struct GetFields {
    ExtendedMsg msg;
    ZOREVENT_INFO event{};
    ZORPS_INFO ps{};
    std::string queue;
};

GetFields FieldsOf(const Request& request) {
    GetFields f;
    if (const auto* r = std::get_if<MsgRequest>(&request.fields)) {
        f.msg.info = r->info;
    } else if (const auto* e = std::get_if<GetEventRequest>(&request.fields)) {
        f.msg.info = e->info;
        f.event = e->event;
        f.queue = e->queue;
    } else if (const auto* p = std::get_if<PsRequest>(&request.fields)) {
        f.msg.info = p->info;
        f.ps = p->ps;
    }
    if (!IsEventGet(request.head)) f.queue = f.msg.info.QueName;
    return f;
}

// One executor getter call for the request's kind, inside a transaction:
// outside the client's, the session's flag is raised for the call alone, so
// that the request and the delivery's marks are the delivery transaction's.
int CallGetter(ZorExecutorRecord* rec, CallHead head, GetFields& f, std::uint32_t* stamp,
               std::optional<APP_QUE>* untaken) {
    ZOR_ID& session = rec->session;
    TakenDeferral deferral;
    const bool delivery = session.transFlag == 0;
    if (delivery) {
        session.transFlag = 1;
        session.transType = 0;
    }
    int got = 0;
    // An event joins the delivery transaction only: the client's own
    // transaction leaves event gets out, as a local application's does.
    if (IsEventGet(head) && delivery)
        got = ZorExecutor_GetEventInTransaction(rec, f.queue.c_str(), &f.msg, &f.event, stamp);
    else if (IsEventGet(head))
        got = ZorExecutor_GetEvent(rec, f.queue.c_str(), &f.msg, &f.event, stamp);
    else if (IsSubGet(head))
        got = ZorExecutor_GetSubMsg(rec, &f.msg, &f.ps, stamp);
    else
        got = ZorExecutor_GetMsg(rec, &f.msg, stamp);
    if (delivery) session.transFlag = 0;
    if (APP_QUE answer{}; deferral.Kept(&answer)) *untaken = answer;
    return got;
}

// Ends the delivery transaction of a message outside the client's
// transaction. 0, or -1 with the session's error set.
int EndDelivery(ZorExecutorRecord* rec, bool commit) {
    if (ZorExecutor_IsInTrans(*rec)) return 0;
    rec->session.transFlag = 1;
    const int ended = commit ? zor_zcli_commit(&rec->session) : zor_zcli_rollback(&rec->session);
    if (ended == 0) return 0;
    CliErrHere(kExecutorErrCode);
    CliErrLog("%s of a thin get's delivery failed(%d), zorerrno=%d", commit ? "zor_zcli_commit" : "zor_zcli_rollback",
              ended, rec->session.zorerrno);
    return -1;
}

std::string ContentFileName(const ExtendedMsg& msg) {
    if (msg.content == nullptr || msg.info.MsgLen <= 0) return {};
    return {msg.content, strnlen(msg.content, static_cast<std::size_t>(msg.info.MsgLen))};
}

int CannotReply() {
    CliErrHere(kExecutorErrCode);
    CliErrLog("cannot intialize message to reply to thin client");
    return -1;
}

// The reply to a get that brought a message: a file is streamed from the
// receive directory (deleted after sending, or at commit within a
// transaction), other content from memory.
int ReplyGot(ThinAgent& agent, CallHead head, GetFields& f) {
    // A message that cannot be handed on is taken all the same, as a get
    // outside a transaction takes it.
    agent.HoldDelivery(!ZorExecutor_IsInTrans(agent.executor()), {});
    const auto fail = [&agent](std::int32_t zorErrno) {
        agent.SettleDelivery(true);
        return agent.Fail(zorErrno);
    };
    MsgContent content;
    MsgReply reply{agent.rgsLoc(), f.msg.info, f.event, f.ps, {}, 0};
    if (f.msg.info.MsgType == FILE_MSG) {
        const std::string name = ContentFileName(f.msg);
        const std::size_t limit = IsSubGet(head) ? 255 : 265;
        if (name.size() >= limit) {
            CliErrHere(kExecutorErrCode);
            CliErrLog("SessionAgent_Execute: %s return the message content(len%d) is too long for file msg",
                      IsSubGet(head) ? "zor_getsubmsg" : "zor_getmsg", static_cast<int>(name.size()));
            CannotReply();
            return fail(kErrSystem);
        }
        // Opened before the delivery's commit, which may remove the file.
        const int made = MsgContent_InitSendFile(&content, 1, Env().RcvFilesDir.c_str(), name.c_str());
        if (made != 0) {
            CannotReply();
            return fail(made == -2 ? kErrFileOpen : kErrSystem);
        }
        if (ZorExecutor_IsInTrans(agent.executor()))
            agent.files().Add(content.Path, kKeptReceived);
        else
            agent.HoldDelivery(true, content.Path);
        reply.fileName = content.Name;
    } else {
        const std::int64_t length = f.msg.content == nullptr ? 0 : std::max(f.msg.info.MsgLen, 0);
        if (MsgContent_InitMemory(&content, length, f.msg.content) != 0) {
            CannotReply();
            return fail(kErrSystem);
        }
    }
    reply.contentLength = content.ValueSize;
    const int replied = agent.Succeed(reply, &content);
    if (replied != kCallReplied) agent.SettleDelivery(false);
    return replied;
}

}  // namespace

DrainPoll DrainStep(const Request& request) {
    // A message for a client that has gone goes back into its queue: by the
    // close's rollback within the client's transaction, else by rolling its
    // delivery transaction back.
    return [request](ZorExecutorRecord* rec, std::uint32_t* stamp) {
        GetFields f = FieldsOf(request);
        std::optional<APP_QUE> untaken;
        const int got = CallGetter(rec, request.head, f, stamp, &untaken);
        if (got == kGotMessage) EndDelivery(rec, false);
        if (untaken) ReturnToQueue(DeliveryOf(*untaken, false), rec->session.rgsLoc, false, "thin client's close");
        return got;
    };
}

void ThinAgent::HoldDelivery(bool openTransaction, std::string receivedFile) {
    deliveryOpen_ = deliveryOpen_ || openTransaction;
    if (!receivedFile.empty()) deliveredFile_ = std::move(receivedFile);
}

void ThinAgent::SettleDelivery(bool delivered) {
    if (deliveryOpen_) {
        deliveryOpen_ = false;
        // Rolled back, the message keeps its received file.
        if (EndDelivery(&executor_, delivered) == 0 && delivered && !deliveredFile_.empty())
            std::remove(deliveredFile_.c_str());
    }
    deliveredFile_.clear();
    if (untaken_) {
        if (delivered)
            TellTaken(*untaken_, rgsLoc());
        else
            ReturnToQueue(DeliveryOf(*untaken_, false), rgsLoc(), false, "thin client");
        untaken_.reset();
    }
}

int ThinAgent::StartGet(std::int32_t wait) {
    wait_ = wait;
    start_ = Clock::now();
    pending_ = true;
    return AttemptGet();
}

int ThinAgent::Retry() {
    if (CliDbgHere()) CliDbgLog(4, kCliDbgBlob, "SessionAgent_Execute[%x] para=%x ", static_cast<unsigned>(stamp_), 0u);
    if (!pending_ || packet_.request() == nullptr) return kCallReplied;
    const CallHead head = request().head;
    if (!(head == CallHead{'C', 3}) && !IsEventGet(head) && !IsSubGet(head)) return kCallReplied;
    return AttemptGet();
}

int ThinAgent::AttemptGet() {
    const Request& req = request();
    GetFields f = FieldsOf(req);
    if (stamp_ != 0 && !(stampRequest_->head == req.head && FieldsOf(*stampRequest_).queue == f.queue)) {
        pending_ = false;
        CliErrHere(kExecutorErrCode);
        CliErrLog("the answer of an abandoned get of queue %s is still due; this get waits until it is read",
                  FieldsOf(*stampRequest_).queue.c_str());
        return Fail(kErrNotExist);
    }
    const auto now = Clock::now();
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    const auto waitLeft = std::max<long long>(1, wait_ - waited);
    f.msg.timeout = wait_ < 0 ? kKernelWaitMax : wait_ == 0 ? 0 : static_cast<std::int32_t>(std::min<long long>(waitLeft, kKernelWaitMax));
    const bool issued = stamp_ == 0;
    const int got = CallGetter(&executor_, req.head, f, &stamp_, &untaken_);
    if (issued && stamp_ != 0) stampRequest_ = req;
    const bool clientStillWaits = wait_ < 0 || now < start_ + std::chrono::seconds(wait_);
    switch (got) {
        case kNoAnswerYet:
            if (wait_ < 0 || now < start_ + std::chrono::seconds(wait_) + kGiveUpAfter) return kCallPending;
            pending_ = false;
            return Fail(kErrNotExist);
        case kNoMessage:
            stamp_ = 0;
            if (clientStillWaits && wait_ != 0) return kCallPending;
            pending_ = false;
            return Fail(kErrNotExist);
        case kGotMessage:
            pending_ = false;
            stamp_ = 0;
            return ReplyGot(*this, req.head, f);
        default:
            pending_ = false;
            stamp_ = 0;
            return Fail(sessionErrno());
    }
}

}  // namespace clibroker
