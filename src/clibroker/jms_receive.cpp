// M 4: a consumer's message, got without blocking through the receiving
// kernel session and retried every task cycle while the kernel waits.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clibroker/clilog.h"
#include "clibroker/fixed_text.h"
#include "clibroker/file_names.h"
#include "clibroker/jms_body_scan.h"
#include "clibroker/jms_session.h"
#include "node/env.h"
#include "node/msgid_text.h"

namespace clibroker {
namespace {

constexpr std::size_t kIdFieldReach = 512;  // the message id lies within the body's first bytes
// Added to the caller's wait before the broker gives up by itself, so that the kernel's own "no
// message" can arrive first.
constexpr auto kBrokerGrace = std::chrono::seconds(5);
constexpr char kNoMessage[] = "No Message";
constexpr char kNotRegistered[] = "the receiver hasn't been registered";

// The node's id written over the message-id field of a received file.
int UpdateFileMsgId(const std::string& path, const std::string& idText) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        CliErrHere(kJmsErrNames);
        CliErrLog("SessionAgent_UpdateJmsMsgId: cannot open file(%s) for updateing msgId", path.c_str());
        return -1;
    }
    std::vector<char> head(kIdFieldReach);
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the reach is cut to what was read: 300 bytes read are 300 bytes written
    // back, and a longer file keeps everything after its first 512 bytes.
    head.resize(static_cast<std::size_t>(file.gcount()));
    // A short read sets the end and fail bits, and with them set the seek and the write below
    // would fail.
    file.clear();
    if (ReplaceJmsMsgId(head, idText) != 0) return -1;
    file.seekp(0);
    // The flush brings a write error to light here, while it can still be reported.
    if (!file.write(head.data(), static_cast<std::streamsize>(head.size())).flush()) {
        CliErrHere(kJmsErrNames);
        CliErrLog("SessionAgent_UpdateJmsMsgId: write JmsMsgId to files file(%s) failed", path.c_str());
        return -1;
    }
    return 0;
}

// The got message into the reply's Blob. 0, or -1.
int TakeMessage(JmsSession& s, std::int32_t registration, const ZORMSG_INFO& info, char* content) {
    const std::string idText = MsgIdToStr(info.MsgId);
    Blob_Clear(&s.body_);
    if (info.MsgType == 0) {
        if (info.MsgLen <= 0) return -1;
        // The id is written into a copy, not into the buffer handed out by the kernel session.
        std::vector<char> bytes(content, content + info.MsgLen);
        if (ReplaceJmsMsgId({bytes.data(), std::min(bytes.size(), kIdFieldReach)}, idText) != 0) return -1;
        if (Blob_Init(&s.body_, info.MsgLen, JmsSetting().receiveFilesDir.c_str()) != 0 ||
            Blob_AppendValue(&s.body_, bytes.data(), info.MsgLen) != 0) {
            Blob_Unlink(&s.body_);
            Blob_Clear(&s.body_);
            return -1;
        }
        s.replyTempFile_ = Blob_IsFile(&s.body_);
    } else if (info.MsgType == 1) {
        // For this type the content is the name of a file, not the message; the name ends at the
        // first NUL or at MsgLen.
        const std::string name(content, strnlen(content, static_cast<std::size_t>(info.MsgLen)));
        const std::string relative = ClientFileName(name);
        const std::string path = JoinPath(JmsSetting().receiveFilesDir, relative);
        // An empty name is refused before any file is touched, since the path would then be the
        // directory itself.
        if (relative.empty() || UpdateFileMsgId(path, idText) != 0) return -1;
        if (Blob_InitFile(&s.body_, path.c_str()) != 0) {
            CliErrHere(kJmsErrSession);
            CliErrLog("ZorGetMsg: blob_initfile failed; filename=%s", path.c_str());
            return -1;
        }
        // Recorded only after the id is written and the blob opened, so a failed message adds no
        // entry.
        s.files_.push_back({path, FileKind::Received});
    } else {
        return -1;
    }
    // Comes last: every earlier return of -1 leaves the reply unset, and the callers then send
    // their own failure text.
    s.ReplyWith(ValueReply{registration}, true);
    return 0;
}

// kGotMessage (the reply set), kGetNoAnswerYet, kGetNoMessage, or
// kGetFailed (a failure reply set when the registration is unknown).
int ZorGetMsg(JmsSession& s, std::int32_t registration, std::int32_t wait) {
    const std::optional<ConsumerTarget> target =
        s.OwnsRegistration(registration) ? Consumers().Target(registration) : std::nullopt;
    // An id registered by another connection ends here just like an unknown one. The result is
    // kGotMessage although nothing was got, because the reply is already set and both callers take
    // that result to mean so; kGetFailed would make them set a second one.
    if (!target) {
        CliErrHere(kJmsErrNames);
        CliErrLog("MsgConsumReg_GetRegistQue failed; RegId=%d", registration);
        s.Reply(-1, kNotRegistered);
        return kGotMessage;
    }
    ZORMSG_INFO info{};
    char* content = nullptr;
    int got;
    // The two kinds use CorrMsgId differently: a queue get passes the connection's selector, a
    // topic get the id of the subscription.
    if (target->kind == kConsumerQueue) {
        CopyField(info.QueName, target->queue.ZorQueueName);
        info.CorrMsgId = s.selector_;
        got = s.receiving_.Get(&info, nullptr, &content, wait);
    } else {
        CopyField(info.QueName, target->topic.SubQueName);
        ZORPS_INFO ps{};
        CopyField(ps.TopicName, target->topic.ZorTopicName);
        info.CorrMsgId = target->subId;
        got = s.receiving_.Get(&info, &ps, &content, wait);
    }
    if (got != kGotMessage) return got;
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgBlob, "SessionAgent_QueMsgRcv: GetMsg MsgType=%d, MsgLen=%d: MsgId=(%d,%d,%d)", info.MsgType,
                  info.MsgLen, info.MsgId.time, info.MsgId.id, info.MsgId.rgsLoc);
    return TakeMessage(s, registration, info, content) == 0 ? kGotMessage : kGetFailed;
}

// Abandon has an effect only if the kernel still owes an answer. After kGetNoMessage nothing is
// outstanding; after a wait that ran out, the next get on this session takes up the late answer.
int NoMessage(JmsSession& s) {
    s.pending_.reset();
    s.receiving_.Abandon();
    s.Reply(-1, kNoMessage);
    return kCallSelfReplied;
}

}  // namespace

// Only the low 32 bits count, and kWaitForever is tested before the division, which would turn it
// into a finite 21474836. Otherwise 250 gives 2, and 99 gives 0, which means no waiting.
std::int32_t GetWaitSeconds(std::int64_t timeout) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(timeout));
    return low == kWaitForever ? low : low / 100;
}

int QueMsgRcv(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const auto& r = std::get<QueMsgRcvRequest>(s.request().fields);
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgBlob, "SessionAgent_QueMsgRcv[%x]Queue=%s, RegID=%d, timeout=%lld, Selector=(%d,%d,%d)",
                  s.identifier_, r.queue.c_str(), r.registrationId, static_cast<long long>(r.timeout), s.selector_.time,
                  s.selector_.id, s.selector_.rgsLoc);
    // A new request replaces a get still pending, so RetryGet cannot answer for the old one.
    s.pending_.reset();
    if (!s.Established()) {
        char text[160];
        std::snprintf(text, sizeof text, kUnsupportedSession, 0, s.state_);
        return s.Fail(kJmsErrState, text);
    }
    const std::int32_t wait = GetWaitSeconds(r.timeout);
    switch (ZorGetMsg(s, r.registrationId, wait)) {
        case kGotMessage: return kCallReplied;
        case kGetNoAnswerYet:
            // A caller that does not wait gets "No Message" at once instead of a pending get.
            if (wait < 1) return NoMessage(s);
            s.pending_ = JmsSession::PendingGet{r.registrationId, wait, std::chrono::steady_clock::now()};
            return kCallPending;
        case kGetNoMessage: return NoMessage(s);
        default:
            return s.Reply(-1, "failed while receiving message from ZOR, please checking ZOR's log for more details");
    }
}

// Repeats the get that QueMsgRcv left pending, with the same registration and wait. As long as
// kCallPending is returned, pending_ stays set for the next cycle.
int RetryGet(JmsSession& s) {
    if (!s.pending_) return kCallReplied;
    const JmsSession::PendingGet p = *s.pending_;
    switch (ZorGetMsg(s, p.registration, p.wait)) {
        // Also reached when the registration was removed during the wait; the failure reply is
        // then already set.
        case kGotMessage: s.pending_.reset(); return kCallReplied;
        case kGetNoAnswerYet:
            // With a wait of 10 the get stays pending until 15 seconds after its start.
            // kWaitForever is tested first and has no deadline.
            if (p.wait == kWaitForever ||
                std::chrono::steady_clock::now() < p.start + std::chrono::seconds(p.wait) + kBrokerGrace)
                return kCallPending;
            return NoMessage(s);
        case kGetNoMessage: return NoMessage(s);
        default:
            // Cleared so that a later cycle does not repeat a get that has already been answered
            // with a failure.
            s.pending_.reset();
            return s.Reply(-1,
                           "failed while receiving message from ZOR middleware; please checking log of ZOR for more details");
    }
}

}  // namespace clibroker
