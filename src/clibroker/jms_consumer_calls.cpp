// R 0 to R 2: a connection's consumers in the consumer registry. A
// registration id serves only the connection that registered it.
#include <cstdio>
#include <string>

#include "clibroker/clilog.h"
#include "clibroker/fixed_text.h"
#include "clibroker/jms_session.h"
#include "node/log_text.h"
#include "node/msgid_text.h"

namespace clibroker {

// The selector "JMSCorrelationID = <id text>": 0 with the id; an empty
// selector gives the zero id. -1 for anything else.
int ParseSelector(std::string_view selector, ZORMSG_ID* id) {
    *id = {};
    if (selector.empty()) return 0;
    const std::size_t key = selector.find("JMSCorrelationID");
    if (key == std::string_view::npos) return -1;
    const std::size_t equals = selector.find('=', key);
    if (equals == std::string_view::npos) return -1;
    return ParseCorrMsgId(selector.substr(equals + 1), id);
}

int QueRcvReg(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const auto& r = std::get<QueRcvRegRequest>(s.request().fields);
    if (CliDbgHere())
        CliDbgLog(3, kCliDbgBlob, "SessionAgent_QueRcvReg[%x]: type=%d, browse=%d, subscription=%s, selector=%s",
                  s.identifier_, r.type, r.browse, r.subscription.c_str(), r.selector.c_str());
    char text[128];
    if ((r.type != kConsumerQueue && r.type != kConsumerTopic) || r.browse != 0) {
        std::snprintf(text, sizeof text, "receive's type doesn't support: type=%d, browse=%d", r.type, r.browse);
        return s.Fail(kJmsErrRegist, text);
    }
    ZORMSG_ID selector{};
    if (ParseSelector(r.selector, &selector) != 0) {
        std::snprintf(text, sizeof text, "selector string(%s)is not valid: ", r.selector.c_str());
        return s.Fail(kJmsErrRegist, text);
    }
    // The selector is the connection's: the last registration sets it.
    s.selector_ = selector;
    int id = -1;
    const ConsumerFields fields{r.destination, r.type, r.subscription, r.selector, r.flag};
    if (Consumers().Regist(fields, s, &id) != 0) return s.Fail(kJmsErrRegist, "regist receiver failed");
    s.registrations_.push_back(id);
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_QueRcvReg success: RegId=%d", id);
    return s.ReplyWith(TextReply{std::to_string(id)});
}

int QueRcvUnreg(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const std::int32_t id = std::get<ValueRequest>(s.request().fields).value;
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_QueRcvUnreg[%x] regid=%d", s.identifier_, id);
    if (!s.OwnsRegistration(id) || Consumers().Unregist(id, s) != 0) {
        CliErrHere(kJmsErrUnregist);
        CliErrLog("SessionAgent_QueRcvUnreg failed, nRegistId=%d", id);
        return s.Reply(-1, "failed while unregist receiver");
    }
    std::erase(s.registrations_, id);
    return s.Reply(0);
}

int DurableUnsubscribe(AgentSession& agent) {
    JmsSession& s = AsJms(agent);
    const std::string& name = std::get<UnsubscribeRequest>(s.request().fields).subscription;
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_Unsubscribe[%x] subscription name=%s", s.identifier_, name.c_str());
    if (Consumers().Unsubscribe(name, s) != 0) {
        CliErrHere(kJmsErrUnregist);
        CliErrLog("SessionAgent_Unsubscribe failed, subscription name=%s", name.c_str());
        return s.Reply(-1, "failed while unregist durable subscription");
    }
    return s.Reply(0);
}

// The kernel subscriptions of the registry go through this connection's
// receiving session but are not bound to it: its logout cancels none.
int JmsSession::Subscribe(const JmsTopicRecord& topic, bool persistent, ZORMSG_ID* subId) {
    ZORMSG_INFO info{};
    CopyField(info.QueName, topic.SubQueName);
    info.Expiry = -1;
    ZORPS_INFO ps{};
    CopyField(ps.TopicName, topic.ZorTopicName);
    ps.persistFlag = persistent ? 1 : 0;
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_Sub[%x]: TopicName=%s", identifier_, LogSafeField(ps.TopicName).c_str());
    if (receiving_.Sub(&info, &ps) != 0) {
        CliErrHere(2168);
        CliErrLog("SessionAgent_Sub[%x]: cannot sub to topic [%s]", identifier_, LogSafeField(ps.TopicName).c_str());
        return -1;
    }
    *subId = info.MsgId;
    return 0;
}

int JmsSession::Unsubscribe(const JmsTopicRecord& topic, const ZORMSG_ID& subId) {
    ZORMSG_INFO info{};
    CopyField(info.QueName, topic.SubQueName);
    info.CorrMsgId = subId;
    ZORPS_INFO ps{};
    CopyField(ps.TopicName, topic.ZorTopicName);
    if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "SessionAgent_DelSub[%x]: TopicName=%s", identifier_, LogSafeField(ps.TopicName).c_str());
    // After a session close (or before any session) a login of its own
    // cancels the subscription, so that none is left behind in the kernel.
    KernelSession own;
    KernelSession& via = receiving_.LoggedIn() || own.Login() != 0 ? receiving_ : own;
    if (via.DelSub(&info, &ps) != 0) {
        CliErrHere(2169);
        CliErrLog("SessionAgent_Sub[%x]: cannot delete sub to topic [%s]", identifier_, LogSafeField(ps.TopicName).c_str());
        return -1;
    }
    return 0;
}

}  // namespace clibroker
