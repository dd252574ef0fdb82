/*
 * Carries one JMS connection from request bytes to reply bytes. Receive decodes the first packet
 * into request_ and gathers a send's body in body_; a handler then composes the answer through
 * Reply, ReplyWith or Fail, which fill groups_; ReplyRead streams those groups, with body_ behind
 * the last one if asked, until ReplyEnd clears them. Since body_ serves both directions,
 * bodyUnsent_, replyTempFile_ and replyBlob_ record who still has to delete its file or let go of
 * it. RegisterJmsAgent ties the session type and its handlers to kClientJms.
 */
#include "clibroker/jms_session.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "clibroker/clilog.h"
#include "clibroker/jms_conf.h"

namespace clibroker {
namespace {

// Built on first use. The later assignment in RegisterJmsAgent takes no lock, so it has to happen
// before other threads read the setting.
JmsAgentSetting& Setting() {
    static JmsAgentSetting setting;
    return setting;
}

// The identifier a client sees for its session: a broker-wide counter.
std::uint32_t NextIdentifier() {
    // Atomic, so sessions created at the same moment get different numbers. The first one is 1,
    // because the increment comes before the read.
    static std::atomic<std::uint32_t> next{0};
    return ++next;
}

std::unique_ptr<AgentSession> MakeJmsSession() { return std::make_unique<JmsSession>(); }

}  // namespace

const JmsAgentSetting& JmsSetting() { return Setting(); }

void RegisterJmsAgent(JmsAgentSetting setting) {
    // Stored before the factory is registered, so that a session made by the factory finds the
    // directories and timeV in place.
    Setting() = std::move(setting);
    RegisterSessionFactory(kClientJms, MakeJmsSession);
    const struct {
        CallHead head;
        CallHandler handler;
    } calls[] = {
        {{'S', 0}, SessionCreate},   {{'S', 1}, SessionCommit}, {{'S', 2}, SessionRollback},
        {{'S', 3}, SessionClose},    {{'M', 1}, QueMsgSend},    {{'M', 4}, QueMsgRcv},
        {{'A', 0}, QueMsgAck},       {{'R', 0}, QueRcvReg},     {{'R', 1}, QueRcvUnreg},
        {{'R', 2}, DurableUnsubscribe}, {{'T', 1}, JndiQueryAll}, {{'T', 2}, JndiAdd},
        {{'T', 3}, JndiDelete},
    };
    for (const auto& c : calls) RegisterCallHandler(kClientJms, c.head, c.handler);
}

// The identifier belongs to the connection: a close followed by a new create on it answers with
// the same number.
JmsSession::JmsSession() : identifier_(NextIdentifier()) { Blob_Clear(&body_); }

// The connection closes: every registration ends, the files of an open
// transaction are settled as a roll-back would, and both kernel sessions
// roll back and log out.
JmsSession::~JmsSession() {
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_Close[%x]", identifier_);
    selector_ = {};
    // Done before the kernel sessions close below, as Unregist is handed this session.
    for (const int id : registrations_) Consumers().Unregist(id, *this);
    registrations_.clear();
    if (transacted_ != 0) {
        // The roll-back returns received messages to the kernel, so their files must stay on disk
        // and just the names go. The puts are undone, so nothing needs the sent files any more.
        DropFiles(FileKind::Received);
        DeleteFiles(FileKind::Sent);
    }
    files_.clear();
    Jndi_FlushConf();
    receiving_.Close();
    sending_.Close();
    if (bodyUnsent_ || replyTempFile_) Blob_Unlink(&body_);
}

// A body left by an earlier request that no handler took is unlinked before Blob_Clear, while
// body_ still names its file.
int JmsSession::ReceiveBegin(std::int64_t groupLength) {
    groupLength_ = groupLength;
    request_.reset();
    if (bodyUnsent_) Blob_Unlink(&body_);
    bodyUnsent_ = false;
    Blob_Clear(&body_);
    bodyOk_ = true;
    return 0;
}

// The first packet has to decode as a complete request; later packets are accepted for M 1 alone
// and appended to the body. A return of -1 refuses the packet.
int JmsSession::Receive(std::span<const char> packet) {
    const auto bytes = std::as_bytes(packet);
    const WireBytes wire(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!request_) {
        DecodedRequest decoded = DecodeRequest(kClientJms, wire);
        if (!decoded.request) {
            CliErrHere(decoded.error.code);
            CliErrLog("%s", decoded.error.text.c_str());
            return -1;
        }
        request_ = std::move(decoded.request);
        auto* send = std::get_if<QueMsgSndRequest>(&request_->fields);
        if (send == nullptr) return 0;
        // The body is all of the group after the CallHead and the unused word.
        const std::int64_t total = groupLength_ - static_cast<std::int64_t>(kCallHeadSize) - 4;
        // Blob sizes are 32-bit, so a longer body is refused before the cast below could cut it. A
        // send without a body is refused too.
        if (total <= 0 || total > INT32_MAX) return -1;
        // A Blob failure just clears bodyOk_ and the packet is still accepted. The rest of the
        // group can then be read to its end, and QueMsgSend answers the client with a proper
        // failure reply.
        if (Blob_Init(&body_, static_cast<std::int32_t>(total), Setting().sendFilesDir.c_str()) != 0) bodyOk_ = false;
        bodyUnsent_ = true;
        if (bodyOk_ && !send->bodyStart.empty() &&
            Blob_AppendValue(&body_, send->bodyStart.data(), static_cast<std::int32_t>(send->bodyStart.size())) != 0)
            bodyOk_ = false;
        return 0;
    }
    // After a failed append, further packets are taken and discarded, which keeps a body with a
    // gap from growing.
    if (request_->head == CallHead{'M', 1}) {
        if (bodyOk_ && Blob_AppendValue(&body_, packet.data(), static_cast<std::int32_t>(packet.size())) != 0) bodyOk_ = false;
        return 0;
    }
    // Only a send's body goes on beyond the first packet.
    return -1;
}

bool JmsSession::Call(CallHead* head) const {
    if (!request_) return false;
    *head = request_->head;
    return true;
}

int JmsSession::Retry() { return RetryGet(*this); }

// The kernel's answer to an abandoned get is read by the next M 4.
void JmsSession::Cancel() {
    pending_.reset();
    receiving_.Abandon();
}

// Replaces any reply composed so far, so a handler may turn a success into a failure at any point
// before sending starts. It reads request_->head, so a request must have been decoded.
int JmsSession::Reply(std::int32_t result, std::string errorText) {
    groups_.clear();
    replyBlob_ = false;
    sent_ = 0;
    groups_.push_back(EncodeReplyHead(kClientJms, {request_->head, result, 0, std::move(errorText)}));
    return kCallReplied;
}

// The head with result 0 goes in first and the body follows as a second group. If encoding fails,
// Reply(-1) clears that head, so the client does not see a success without its body.
int JmsSession::ReplyWith(::ReplyBody body, bool withBlob) {
    Reply(0);
    EncodedBody encoded = EncodeReplyBody(kClientJms, request_->head, body);
    if (!encoded.bytes) {
        CliErrHere(encoded.error.code);
        CliErrLog("%s", encoded.error.text.c_str());
        return Reply(-1, "failed while composing the reply");
    }
    groups_.push_back(std::move(*encoded.bytes));
    // Set last, because Reply resets it.
    replyBlob_ = withBlob;
    return kCallReplied;
}

int JmsSession::Fail(int code, std::string text) {
    CliErrHere(code);
    CliErrLog("%s", text.c_str());
    return Reply(-1, std::move(text));
}

int JmsSession::ReplyGroups() const { return static_cast<int>(groups_.size()); }

// The Blob counts toward the last group alone: with groups of 40 and 20 bytes and a Blob of 1000,
// the lengths are 40 and 1020.
std::int64_t JmsSession::ReplyLength(int group) const {
    if (group < 0 || group >= ReplyGroups()) return 0;
    std::int64_t n = static_cast<std::int64_t>(groups_[static_cast<std::size_t>(group)].size());
    if (replyBlob_ && group == ReplyGroups() - 1) n += Blob_GetValueSize(&body_);
    return n;
}

// sent_ keeps the position in the current group between calls, so a group must be read to its end
// before the next one is asked for. With 20 fixed bytes, a Blob of 1000 and room for 600, the
// first call gives 20 + 580 if the Blob reads succeed, the second the remaining 420.
long JmsSession::ReplyRead(int group, std::span<char> out) {
    if (group < 0 || group >= ReplyGroups()) return -1;
    const auto& fixed = groups_[static_cast<std::size_t>(group)];
    const std::int64_t total = ReplyLength(group);
    const auto fixedSize = static_cast<std::int64_t>(fixed.size());
    std::size_t n = 0;
    while (n < out.size() && sent_ < total) {
        if (sent_ < fixedSize) {
            const std::size_t k = std::min(out.size() - n, static_cast<std::size_t>(fixedSize - sent_));
            std::copy_n(fixed.begin() + sent_, k, out.begin() + static_cast<std::ptrdiff_t>(n));
            n += k;
            sent_ += static_cast<std::int64_t>(k);
            continue;
        }
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(out.size() - n), total - sent_));
        // The Blob offset is sent_ less the fixed part: 600 sent with 20 fixed bytes reads from
        // 580. A short read is fine, as the loop asks again.
        const int got = Blob_ReadValue(&body_, static_cast<std::int32_t>(sent_ - fixedSize), want, out.data() + n);
        // Zero is a failure as well: ReplyLength has already counted these bytes, and going on
        // would loop forever.
        if (got <= 0) {
            CliErrHere(kBlobErrRead);
            CliErrLog("blob_ReadValue failed while Packet_GetDataToSend");
            return -1;
        }
        n += static_cast<std::size_t>(got);
        sent_ += got;
    }
    // The group is complete, so the next one starts at offset 0.
    if (sent_ == total) sent_ = 0;
    return static_cast<long>(n);
}

// The Blob of a received message is the client's now; its file (a
// received file message) stays until the receipt is committed.
void JmsSession::ReplyEnd() {
    groups_.clear();
    // Unlinked before the clear below, while body_ still names the file.
    if (replyTempFile_) Blob_Unlink(&body_);
    if (replyBlob_) Blob_Clear(&body_);
    replyBlob_ = false;
    replyTempFile_ = false;
    sent_ = 0;
}

// For files that a message in the kernel still needs: sent ones after a commit, received ones
// after a roll-back.
void JmsSession::DropFiles(FileKind kind) {
    std::erase_if(files_, [kind](const HeldFile& f) { return f.kind == kind; });
}

void JmsSession::DeleteFiles(FileKind kind) {
    // The result of unlink is ignored, so a file that is already gone does not stop the others
    // from being deleted.
    for (const HeldFile& f : files_)
        if (f.kind == kind) unlink(f.path.c_str());
    DropFiles(kind);
}

bool JmsSession::OwnsRegistration(int id) const {
    return std::find(registrations_.begin(), registrations_.end(), id) != registrations_.end();
}

}  // namespace clibroker
