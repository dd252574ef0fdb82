// The agent of a thin API client's connection: one kernel session through
// the executor, the calls C 0 to C 9 and P 0 to P 8, gets that wait without
// blocking the task (pending calls), and the files kept until the session's
// transaction ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "clibroker/agent.h"
#include "clibroker/executor.h"
#include "clibroker/thin_files.h"
#include "clibroker/thin_packet.h"
#include "node/bqs_records.h"

namespace clibroker {

// The longest wait the broker passes to the kernel for one get (seconds);
// longer and unlimited waits are re-issued while the client's wait lasts.
inline constexpr int kKernelWaitMax = 60;

class ThinAgent : public AgentSession {
public:
    ThinAgent();
    ~ThinAgent() override;

    int ReceiveBegin(std::int64_t groupLength) override;
    int Receive(std::span<const char> packet) override;
    int ReceiveEnd() override;
    bool Call(CallHead* head) const override;
    int Retry() override;
    void Cancel() override;
    int ReplyGroups() const override { return packet_.Parts(); }
    std::int64_t ReplyLength(int group) const override { return packet_.PartLength(group); }
    long ReplyRead(int group, std::span<char> out) override { return packet_.Read(group, out); }
    void ReplyDelivered() override { SettleDelivery(true); }
    void ReplyEnd() override {
        SettleDelivery(false);
        packet_.SendEnd();
    }

    // For the handlers.
    Request& request() { return *packet_.request(); }
    ThinPacket& packet() { return packet_; }
    ZorExecutorRecord& executor() { return executor_; }
    KeptFiles& files() { return files_; }
    // Directories made for files this session handed to the node: removed
    // at the close when they are empty by then.
    void NoteMadeDirectories(std::vector<std::string> made);
    std::int32_t rgsLoc() const { return executor_.session.rgsLoc; }
    std::int32_t sessionErrno() const { return executor_.session.zorerrno; }

    // Replies: each gives kCallReplied, or kCallFailed when the reply cannot
    // be composed.
    int Reply(ThinReply& reply);
    int Succeed();
    int Succeed(ReplyBody body, MsgContent* content = nullptr);
    int Fail(std::int32_t zorErrno);
    // Whether the client's rgsLoc is the session's; a mismatch is logged
    // with "<name>: Client send invalid ZorId(...)".
    bool SameSession(const char* name, std::int32_t clientRgsLoc, const char* separator = ":") const;

    // A get (C 3, C 8, P 8) begins waiting with the client's wait; its
    // first attempt runs at once.
    int StartGet(std::int32_t wait);

    // A message in a reply stays the node's until the reply is written whole:
    // its delivery transaction is committed (and a received file it took out
    // of the client's transaction removed), or a message handed out outside
    // any transaction told taken, only then. Settled undelivered (the reply
    // dropped, the connection gone), the delivery transaction rolls back and
    // the handed-out message is given back.
    void HoldDelivery(bool openTransaction, std::string receivedFile);
    void SettleDelivery(bool delivered);

private:
    int AttemptGet();

    ThinPacket packet_;
    ZorExecutorRecord executor_;
    KeptFiles files_;
    std::vector<std::string> madeDirectories_;

    // The pending get; the stamp outlives it until the kernel's answer is
    // read, with the call and queue it belongs to.
    bool pending_ = false;
    std::chrono::steady_clock::time_point start_;
    std::int32_t wait_ = 0;
    std::uint32_t stamp_ = 0;
    std::optional<Request> stampRequest_;

    // The delivery the reply being sent carries.
    bool deliveryOpen_ = false;
    std::string deliveredFile_;
    std::optional<APP_QUE> untaken_;
};

// Registers the thin-client agent and its calls.
void RegisterThinAgent();

}  // namespace clibroker
