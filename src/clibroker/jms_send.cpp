// M 1: a JMS message put to the kernel queue of a JMS queue, or published
// to the kernel topic of a JMS topic, through the sending kernel session.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clibroker/clilog.h"
#include "clibroker/fixed_text.h"
#include "clibroker/jms_body_scan.h"
#include "clibroker/jms_conf.h"
#include "clibroker/jms_session.h"
#include "node/msgid_text.h"

namespace clibroker {
namespace {

constexpr int kDestQueue = 0;
constexpr int kDestTopic = 1;
constexpr int kPersistent = 2;

template <class... Args>
std::string Text(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

// JMS priority 4 (the default) leaves the kernel's default; 0..3 and 5..9
// move up by one into the kernel's 1..10.
char KernelPriority(std::int32_t jmsPriority) { return static_cast<char>(jmsPriority == 4 ? 0 : jmsPriority + 1); }

// The expiration's low 32 bits as seconds of life: 0 never expires, and a
// value the kernel would refuse is raised just above TimeV.
std::int32_t KernelExpiry(std::int64_t expiration, std::int32_t timeV) {
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(expiration));
    if (low == 0) return -1;
    return low <= timeV ? timeV + 1 : low;
}

namespace {

struct Destination {
    JmsQueueRecord queue{};
    JmsTopicRecord topic{};
};

// The kernel put or publish: 0 with the message in the kernel, or -1 with
// the reply already set.
int SendZorMsg(JmsSession& s, const QueMsgSndRequest& r, ZORMSG_INFO* info) {
    const JmsHeader& h = r.header;
    Destination dest;
    if (h.destinationType == kDestQueue) {
        if (JmsQueConf_GetByName(h.destination.c_str(), kJmsQueueSend, &dest.queue) != 0)
            return s.Fail(kJmsErrConf, Text("cannot find configure of jmsqueue(%s)", h.destination.c_str())), -1;
    } else if (h.destinationType == kDestTopic) {
        if (JmsTopicConf_GetByName(h.destination.c_str(), &dest.topic) != 0)
            return s.Fail(kJmsErrConf, Text("cannot find configure of jmstopic(%s)", h.destination.c_str())), -1;
    } else {
        return s.Fail(kJmsErrConf, Text("Dest (%s) 's type is not correct", h.destination.c_str())), -1;
    }
    ZORMSG_ID corr{};
    if (!h.correlationId.empty() && ParseCorrMsgId(h.correlationId, &corr) != 0)
        return s.Fail(kJmsErrState,
                      Text("Format of Jms Message's correlationMessageId(%s) is not correct", h.correlationId.c_str())),
               -1;
    *info = {};
    info->CorrMsgId = corr;

    const Blob& body = s.body_;
    std::vector<char> scan;
    std::string fileNames;
    if (!Blob_IsFile(&body)) {
        info->MsgType = 0;
        info->MsgLen = Blob_GetValueSize(&body);
        scan.assign(body.Value, body.Value + info->MsgLen);
    } else {
        const std::string base = std::filesystem::path(body.Value).filename().string();
        fileNames = base + " " + base;
        info->MsgType = 1;
        info->RemoveFileFlag = 1;
        info->MsgLen = static_cast<std::int32_t>(fileNames.size());
        std::ifstream file(body.Value, std::ios::binary);
        if (!file) return s.Fail(kBlobErrOpen, Text("SessionAgent_SendZorMsg:c_fopen(%s) failed", body.Value)), -1;
        scan.resize(kBlobMemorySize);
        if (!file.read(scan.data(), kBlobMemorySize))
            return s.Fail(kBlobErrRead, "SessionAgent_SendZorMsg: c_fread failed for read blob's value"), -1;
    }
    info->LogFlag = h.deliveryMode == kPersistent ? 1 : 0;
    info->PriorNo = KernelPriority(h.priority);
    info->Expiry = KernelExpiry(h.expiration, JmsSetting().timeV);

    std::string checkQueue;
    // The scan sees the body's length, not the file names'.
    ZORMSG_INFO scanned = *info;
    scanned.MsgLen = static_cast<std::int32_t>(scan.size());
    const int props = ParseJmsProperties(scan, &scanned, &checkQueue, NodeHasQueue);
    if (props == kJmsNoCheckQueue) return s.Reply(-1, Text("kernel queue[%s] is not exist", checkQueue.c_str())), -1;
    if (props < 0) return s.Fail(kJmsErrState, Text("GetJmsProperties failed,ret[%d]", props)), -1;
    info->CompressFlag = scanned.CompressFlag;
    info->CryptFlag = scanned.CryptFlag;
    info->OrgMsgLen = scanned.OrgMsgLen;
    if (props > 0 && info->OrgMsgLen <= 0) {
        const char* what = props == kJmsCompressedBit ? "compress" : props == kJmsEncryptedBit ? "encrypt" : "compress or encrypt";
        return s.Fail(kJmsErrState, Text("OrgMsgLen[%d] was less and equal than 0,when %s", info->OrgMsgLen, what)), -1;
    }

    char* content = info->MsgType == 1 ? fileNames.data() : s.body_.Value;
    if (h.destinationType == kDestQueue) {
        CopyField(info->QueName, dest.queue.ZorQueueName);
        if (s.sending_.Put(info, content) != 0)
            return s.Fail(kJmsErrSession, "put message to ZOR failed, please checking zor 's log for more details"), -1;
    } else {
        CopyField(info->QueName, dest.topic.PubQueName);
        ZORPS_INFO ps{};
        CopyField(ps.TopicName, dest.topic.ZorTopicName);
        // The session publish takes buffer messages only.
        if (info->MsgType != 0 || s.sending_.Pub(info, &ps, content) != 0)
            return s.Fail(kJmsErrSession, "pub message to ZOR failed, please checking zor 's log for more details"), -1;
    }
    return 0;
}

}  // namespace

int QueMsgSend(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const auto& r = std::get<QueMsgSndRequest>(s.request().fields);
    const JmsHeader& h = r.header;
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgBlob,
                  "SessionAgent_QueMsgSend[%x] Node=%s Queue=%s, expiration=%lld, deliverymode=%d, priority=%d, corrId=<%s>",
                  s.identifier_, h.node.c_str(), h.destination.c_str(), static_cast<long long>(h.expiration),
                  h.deliveryMode, h.priority, h.correlationId.c_str());
    // From here the handler owns the body: every failure removes its file.
    s.bodyUnsent_ = false;
    const bool file = Blob_IsFile(&s.body_);
    const auto dropBody = [&s] { Blob_Unlink(&s.body_); };
    if (!s.bodyOk_) {
        dropBody();
        return s.Fail(kBlobErrWrite, "cannot keep the message body");
    }
    if (!s.Established()) {
        dropBody();
        return s.Fail(kJmsErrState, "session hasn't been established");
    }
    // The file stays with the transaction until it ends; its place is taken
    // before the put so that nothing can fail after it.
    const bool hold = file && s.transacted_ != 0;
    if (hold) s.files_.push_back({s.body_.Value, FileKind::Sent});
    ZORMSG_INFO info{};
    if (SendZorMsg(s, r, &info) != 0) {
        if (hold) s.files_.pop_back();
        dropBody();
        return kCallReplied;
    }
    return s.ReplyWith(TextReply{MsgIdToStr(info.MsgId)});
}

}  // namespace clibroker
