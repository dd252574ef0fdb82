/*
 * Carries one client connection from packets to reply: the Receive methods feed the packet parser,
 * Call exposes the head of the parsed request, and the handlers registered here answer through
 * Succeed or Fail, which both end in Reply. Reply needs a parsed request, since it takes the head
 * from it. A get left unanswered keeps its stamp across Cancel, and the destructor uses that stamp
 * to choose between closing the executor session and handing it over to the drain.
 */
#include "clibroker/thin_agent.h"

#include <iterator>
#include <memory>

#include "clibroker/clilog.h"
#include "clibroker/executor_steps.h"
#include "clibroker/file_names.h"
#include "clibroker/thin_calls.h"
#include "clibroker/thin_drain.h"

namespace clibroker {

ThinAgent::ThinAgent() { ZorExecutor_Init(&executor_); }

ThinAgent::~ThinAgent() {
    pending_ = false;
    // Settled first, because giving back an undelivered message needs the executor session that is
    // closed or handed over below.
    SettleDelivery(false);
    // Within a transaction the executor rolls back: what this session put
    // goes, what it received stays the node's.
    if (ZorExecutor_IsInTrans(executor_)) {
        files_.Forget(kKeptReceived);
        files_.Delete(kKeptPut);
    } else {
        files_.Forget(kKeptAll);
    }
    // Comes after the kept files are deleted, since a directory still holding one is not empty and
    // would stay.
    RemoveMadeDirectories(madeDirectories_);
    // The session's row may take no other login while the kernel still owes
    // it an answer.
    if (stamp_ != 0 && executor_.loggedIn == 1) {
        // The drain closes its own copy of the record, so closing executor_ here as well would end
        // the session before its answer is read.
        DrainThenClose(executor_, stamp_, DrainStep(*stampRequest_));
        return;
    }
    ZorExecutor_Close(&executor_);
}

void ThinAgent::NoteMadeDirectories(std::vector<std::string> made) {
    madeDirectories_.insert(madeDirectories_.end(), std::make_move_iterator(made.begin()),
                            std::make_move_iterator(made.end()));
}

int ThinAgent::ReceiveBegin(std::int64_t groupLength) { return packet_.AnalyzeBegin(groupLength); }

int ThinAgent::Receive(std::span<const char> packet) {
    return packet_.Analyze({reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()});
}

int ThinAgent::ReceiveEnd() { return packet_.AnalyzeEnd(); }

bool ThinAgent::Call(CallHead* head) const {
    const Request* r = packet_.request();
    if (r == nullptr) return false;
    *head = r->head;
    return true;
}

void ThinAgent::Cancel() {
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_Cancel[%x]", static_cast<unsigned>(stamp_));
    pending_ = false;
    wait_ = 0;
}

int ThinAgent::Reply(ThinReply& reply) {
    reply.head = request().head;
    return packet_.Compose(reply) == 0 ? kCallReplied : kCallFailed;
}

int ThinAgent::Succeed() {
    ThinReply reply;
    return Reply(reply);
}

int ThinAgent::Succeed(ReplyBody body, MsgContent* content) {
    ThinReply reply;
    reply.body = std::move(body);
    if (content != nullptr) {
        // The caller's content is reset after the move, so it no longer refers to what the reply
        // now owns.
        reply.content = std::move(*content);
        *content = MsgContent{};
    }
    return Reply(reply);
}

int ThinAgent::Fail(std::int32_t zorErrno) {
    ThinReply reply;
    reply.result = -1;
    reply.zorErrno = zorErrno;
    return Reply(reply);
}

bool ThinAgent::SameSession(const char* name, std::int32_t clientRgsLoc, const char* separator) const {
    if (clientRgsLoc == rgsLoc()) return true;
    CliErrHere(kExecutorErrCode);
    CliErrLog("%s%s Client send invalid ZorId(client=%d, agent=%d)", name, separator, clientRgsLoc, rgsLoc());
    return false;
}

void RegisterThinAgent() {
    RegisterSessionFactory(kClientThin, []() -> std::unique_ptr<AgentSession> {
        if (ZorExecutor_Attach() != 0) return nullptr;
        return std::make_unique<ThinAgent>();
    });
    RegisterThinCalls();
}

}  // namespace clibroker
