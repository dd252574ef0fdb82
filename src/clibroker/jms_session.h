// The agent of a JMS client's connection: one JMS session built from two
// kernel sessions (receiving and sending), the connection's consumer
// registrations and the files its messages left behind. A transacted JMS
// session keeps both kernel sessions in transactions; a non-transacted one
// keeps the receiving side in one, which an acknowledge commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clibroker/agent.h"
#include "clibroker/blob.h"
#include "clibroker/codec_replies.h"
#include "clibroker/codec_requests.h"
#include "clibroker/consumer_reg.h"
#include "clibroker/jms_kernel.h"

namespace clibroker {

inline constexpr int kJmsErrSession = 2166;
inline constexpr int kJmsErrState = 2167;
inline constexpr int kJmsErrNames = 2161;
inline constexpr int kJmsErrRegist = 2160;
inline constexpr int kJmsErrUnregist = 2162;
inline constexpr int kJmsErrConf = 2164;
inline constexpr int kJmsErrJndi = 2165;

// The refusal of a call that the session's kind does not allow.
inline constexpr char kUnsupportedSession[] = "服务器不支持客户创建的Session类型: transaction=%d, AckType=%d";

// The broker-wide values the JMS agent works with.
struct JmsAgentSetting {
    std::int32_t timeV = 0;        // the node's TimeV
    std::string sendFilesDir;      // bodies of file messages to put
    std::string receiveFilesDir;   // file messages received
};

// Registers the JMS session factory and every JMS and JNDI call.
void RegisterJmsAgent(JmsAgentSetting setting);
const JmsAgentSetting& JmsSetting();

// A file a message left behind: kept until the transaction ends.
enum class FileKind { Sent = 1, Received = 2 };
struct HeldFile {
    std::string path;
    FileKind kind;
};

class JmsSession : public AgentSession, public SubscriptionKernel {
public:
    JmsSession();
    ~JmsSession() override;

    int ReceiveBegin(std::int64_t groupLength) override;
    int Receive(std::span<const char> packet) override;
    int ReceiveEnd() override { return 0; }
    bool Call(CallHead* head) const override;
    int Retry() override;
    void Cancel() override;
    int ReplyGroups() const override;
    std::int64_t ReplyLength(int group) const override;
    long ReplyRead(int group, std::span<char> out) override;
    void ReplyEnd() override;

    int Subscribe(const JmsTopicRecord& topic, bool persistent, ZORMSG_ID* subId) override;
    int Unsubscribe(const JmsTopicRecord& topic, const ZORMSG_ID& subId) override;

    // The reply of the current call: a head, and a body when result >= 0
    // and the call has one (with the body Blob streamed behind it).
    int Reply(std::int32_t result, std::string errorText = {});
    int ReplyWith(::ReplyBody body, bool withBlob = false);
    // A failure reply, its text logged with code.
    int Fail(int code, std::string text);

    bool Established() const { return transacted_ != 0 || state_ == 1 || state_ == 2; }
    // Drops the held names of a kind without touching their files, or
    // deletes the files of a kind.
    void DropFiles(FileKind kind);
    void DeleteFiles(FileKind kind);
    bool OwnsRegistration(int id) const;

    const Request& request() const { return *request_; }

    std::uint32_t identifier_ = 0;
    std::int32_t state_ = -1;
    std::int32_t transacted_ = 0;
    ZORMSG_ID selector_{};
    std::vector<int> registrations_;
    KernelSession receiving_;
    KernelSession sending_;
    std::vector<HeldFile> files_;
    Blob body_{};       // M 1's body as it arrives; M 4's message to send
    bool bodyOk_ = true;
    bool bodyUnsent_ = false;     // an M 1 body no handler has taken yet
    bool replyTempFile_ = false;  // M 4's Blob file is the broker's own

    // The pending M 4.
    struct PendingGet {
        std::int32_t registration = 0;
        std::int32_t wait = 0;
        std::chrono::steady_clock::time_point start;
    };
    std::optional<PendingGet> pending_;

private:
    std::int64_t groupLength_ = 0;
    std::optional<Request> request_;
    std::vector<std::vector<std::uint8_t>> groups_;
    bool replyBlob_ = false;
    std::int64_t sent_ = 0;
};

inline JmsSession& AsJms(AgentSession& s) { return static_cast<JmsSession&>(s); }

// The handlers.
int SessionCreate(AgentSession& s);
int SessionCommit(AgentSession& s);
int SessionRollback(AgentSession& s);
int SessionClose(AgentSession& s);
int QueMsgAck(AgentSession& s);
int QueMsgSend(AgentSession& s);
int QueMsgRcv(AgentSession& s);
int QueRcvReg(AgentSession& s);
int QueRcvUnreg(AgentSession& s);
int DurableUnsubscribe(AgentSession& s);
int JndiQueryAll(AgentSession& s);
int JndiAdd(AgentSession& s);
int JndiDelete(AgentSession& s);

// M 1's mapping of a JMS priority and expiration to the kernel's.
char KernelPriority(std::int32_t jmsPriority);
std::int32_t KernelExpiry(std::int64_t expiration, std::int32_t timeV);
// M 4's wait in seconds for a time-out: kWaitForever stays, else / 100.
std::int32_t GetWaitSeconds(std::int64_t timeout);

// The pending M 4's next try (kCall* result).
int RetryGet(JmsSession& session);

}  // namespace clibroker
