// Publish/subscribe calls of both forms: zor_pub, zor_delpub, zor_sub,
// zor_delsub and their session twins. Each request carries ZORMSG_INFO and
// ZORPS_INFO (and a publication's content) to the kernel, which hands it to
// the broker; the broker echoes the ZORPS_INFO QueryTime in its answer, so
// the request reads the time once for both stamps.
#include "api/pubsub.h"

#include <cstring>
#include <ctime>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/handles.h"
#include "api/msginfo_text.h"
#include "api/put_body.h"
#include "api/registration.h"
#include "api/request.h"
#include "api/round_trip.h"
#include "api/stop_point.h"
#include "api/trans.h"
#include "kernel/app_codes.h"
#include "node/msgid.h"
#include "node/segments.h"

namespace {

struct PubSubCall {
    const char* call;
    int command;
    const char* defaultQueue;
    const char* requestQueue;  // null: the message's own queue
    int okAnswer;
    const char* builtPoint;    // where a test may stop the caller (stop_point.h)
    const char* writtenPoint;
};

PubSubCall PubCall(const PubSubForm& form) { return {form.pubCall, AQCMD_PUB, kDefaultPubQ, nullptr, kAnsPubOk, "pub.built", "pub.written"}; }
PubSubCall DelPubCall(const PubSubForm& form) {
    return {form.delPubCall, AQCMD_DELPUB, kDefaultPubQ, nullptr, kAnsDelPubOk, "delpub.built", "delpub.written"};
}
PubSubCall SubCall(const PubSubForm& form) {
    return {form.subCall, AQCMD_SUB, kDefaultSubQ, kSubCtrlQ, kAnsSubOk, "sub.built", "sub.written"};
}
PubSubCall DelSubCall(const PubSubForm& form) {
    return {form.delSubCall, AQCMD_DELSUB, kDefaultSubQ, kSubCtrlQ, kAnsDelSubOk, "delsub.built", "delsub.written"};
}

bool ExpiryRefused(const ZORMSG_INFO& info) {
    return info.Expiry >= 0 && info.Expiry <= View().Krnl.Ctrl->Sys.TimeV;
}

void SetText(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

// The checks every call starts with: attached, logged in, both records.
int CheckCall(ZOR_ID* id, const ZORMSG_INFO* info, const ZORPS_INFO* ps, const char* call, const PubSubForm& form) {
    if (form.checkLogin(id, call) != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "%s:pUsrMsg is NULL!", call);
    if (ps == nullptr) return ApiFail(id, kZorErrArg, "%s:pPSInfo is NULL!", call);
    return 0;
}

// The fields every request sets: queue, version, source node, a buffer
// message, cut names, a new message id.
void PrepareRecord(ZOR_ID* id, ZORMSG_INFO& info, const PubSubCall& kind, const PubSubForm& form,
                   bool keepMsgType = false) {
    if (info.QueName[0] == '\0') SetText(info.QueName, sizeof info.QueName, kind.defaultQueue);
    std::memcpy(info.VersionId, kZorVersionId, sizeof kZorVersionId);
    SetText(info.SrcNode, sizeof info.SrcNode, View().Krnl.Ctrl->Sys.LocalNodeName);
    if (!keepMsgType) info.MsgType = BUF_MSG;
    info.QueName[sizeof info.QueName - 1] = '\0';
    info.MsgName[sizeof info.MsgName - 1] = '\0';
    info.ReportQName[sizeof info.ReportQName - 1] = '\0';
    TerminateNames(info);
    info.BigPktFlag = 0;
    MakeMsgId(&info.MsgId, id->rgsLoc, form.msgIdVariant);
}

// Sends the request and reads the broker's (or the kernel's) answer. 0 for
// the expected answer; -1 with the error set (1 for another answer).
int SendRequest(ZOR_ID* id, const ZORMSG_INFO& info, ZORPS_INFO& ps, const char* data, int length,
                const PubSubCall& kind, int txFlag) {
    const auto stamp = static_cast<int32_t>(std::time(nullptr));
    ps.QueryTime = stamp;
    APP_QUE que{};
    if (BuildRequestChain(id->rgsLoc, &info, data, length, &que, &ps) != 0)
        return ApiFail(id, kZorErrBuffer, "%s:no free sndbuf!", kind.call);
    SetText(que.QueName, sizeof que.QueName, kind.requestQueue != nullptr ? kind.requestQueue : info.QueName);
    que.Command = kind.command;
    que.TxFlag = txFlag;
    que.timeout = kQauxAnswerWait;
    APP_QUE answer{};
    // A publication inside a transaction is answered by the kernel, all
    // else by the broker.
    const bool kernelAnswers = kind.command == AQCMD_PUB && txFlag == kTxFlagInTx;
    // What the kernel forwards to the broker can be withdrawn from the
    // broker's queue while the broker has not taken it.
    const ForwardedTo forwarded{que.QueName, info.MsgId};
    StopPoint(kind.builtPoint);
    RoundTripWay way;
    way.stamp = stamp;
    way.who = kernelAnswers ? Answerer::Kernel : Answerer::PubSubBroker;
    way.forwarded = kernelAnswers ? nullptr : &forwarded;
    way.writtenPoint = kind.writtenPoint;
    if (RoundTrip(id, que, kind.call, kZorErrTimeout, &answer, way) != 0)
        return -1;
    if (answer.Command != kind.okAnswer) return ApiFail(id, kZorErrSystem, "%s:%s fail!", kind.call, kind.call);
    ApiTrace({4}, "%s ok!", kind.call);
    return 0;
}

ZorSubInfo* SubInfoOf(const ZOR_ID* id) {
    return reinterpret_cast<ZorSubInfo*>(LookupHandle(id->topic, HandleKind::SubInfo).data);
}

// The flags a publication is sent with. A local publication is never
// encrypted and compresses only on 1; a session's keeps CryptFlag 4 (a body
// its client sealed) and its CompressFlag, and a body its client packed
// keeps the caller's OrgMsgLen.
void SetPublicationFlags(ZORMSG_INFO& msg, const PubSubForm& form) {
    if (!form.session) {
        msg.OrgMsgLen = msg.MsgLen;
        msg.CryptFlag = 0;
        if (msg.CompressFlag != 1) msg.CompressFlag = 0;
        return;
    }
    if (msg.CryptFlag != 4) msg.CryptFlag = 0;
    if ((msg.CompressFlag & 2) == 0) msg.OrgMsgLen = msg.MsgLen;
}

}  // namespace

int Publish(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content, const PubSubForm& form) {
    const char* call = form.pubCall;
    if (CheckCall(id, info, ps, call, form) != 0) return -1;
    ZORMSG_INFO msg = *info;
    const bool fileMsg = msg.MsgType == FILE_MSG;
    if (content == nullptr) {
        if (fileMsg) return ApiFail(id, kZorErrFileName, "%s:msgcontent can't be NULL if FILE_MSG!", call);
        if (LengthWithoutContent(content, msg))
            return ApiFail(id, kZorErrArg, "%s:msgcontent is NULL but MsgLen is %d!", call, msg.MsgLen);
        msg.MsgLen = 0;
    }
    if (msg.MsgLen < 0) return ApiFail(id, kZorErrMsgLen, "%s:MsgLen < 0!", call);
    if (msg.MsgLen == 0) {
        if (fileMsg) return ApiFail(id, kZorErrMsgLen, "%s:MsgLen can't be 0 if FILE_MSG!", call);
        msg.CompressFlag = msg.CryptFlag = 0;
    }
    if (ps->TopicName[0] == '\0') return ApiFail(id, form.topicError, "%s:TopicName is error!", call);
    if (ExpiryRefused(msg)) return ApiFail(id, form.expiryError, "%s:Expiry can't be in [0,TIMEV]!", call);
    if (form.session && msg.MsgType != BUF_MSG) return ApiFail(id, kZorErrArg, "%s:MsgType is error!", call);

    SetPublicationFlags(msg, form);
    if (msg.RemoveFileFlag != 1) msg.RemoveFileFlag = 0;
    ps->delFlag = 0;
    ps->TxSlot = id->transFlag == 1 ? id->rgsLoc : -1;
    const PubSubCall kind = PubCall(form);
    PrepareRecord(id, msg, kind, form);
    // Published content is sent as it is, compressed on request.
    PutBody body;
    if (PrepareBufferBody(id, msg, content, body) != 0) return -1;
    const int result = SendRequest(id, msg, *ps, body.data, body.length, kind, InTransactionFlag(id));
    *info = msg;
    return result;
}

int WithdrawPublication(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form) {
    const char* call = form.delPubCall;
    if (CheckCall(id, info, ps, call, form) != 0) return -1;
    if (ps->TopicName[0] == '\0') return ApiFail(id, form.topicError, "%s:TopicName is error!", call);
    info->Expiry = -1;
    info->MsgLen = 0;
    ps->delFlag = 1;
    const PubSubCall kind = DelPubCall(form);
    PrepareRecord(id, *info, kind, form);
    return SendRequest(id, *info, *ps, nullptr, 0, kind, 0);
}

int Subscribe(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form) {
    const char* call = form.subCall;
    if (form.checkLogin(id, call) != 0) return -1;
    if (SubInfoOf(id) == nullptr) {
        FreeHandle(id->topic, HandleKind::SubInfo);
        id->topic = NewHandle(HandleKind::SubInfo, sizeof(ZorSubInfo), nullptr);
        if (id->topic == 0) return ApiFail(id, kZorErrMemory, "%s:malloc fail!", call);
    }
    ZorSubInfo* sub = SubInfoOf(id);
    if (sub->subscribed == 1) return ApiFail(id, kZorErrSubscribed, "%s: already sub", call);
    if (CheckCall(id, info, ps, call, form) != 0) return -1;
    if (ps->TopicName[0] == '\0') return ApiFail(id, form.topicError, "%s:TopicName is error!", call);
    if (ExpiryRefused(*info)) return ApiFail(id, form.expiryError, "%s:Expiry can't be in [0,TIMEV]!", call);
    info->MsgLen = 0;
    ps->delFlag = 0;
    const PubSubCall kind = SubCall(form);
    PrepareRecord(id, *info, kind, form, form.session);
    sub->persistFlag = ps->persistFlag;
    std::memcpy(sub->TopicName, ps->TopicName, sizeof sub->TopicName);
    sub->TopicName[sizeof sub->TopicName - 1] = '\0';
    std::memcpy(sub->QueName, info->QueName, sizeof sub->QueName);
    sub->MsgId = info->MsgId;
    sub->subscribed = 0;
    if (SendRequest(id, *info, *ps, nullptr, 0, kind, 0) != 0) return -1;
    sub->subscribed = 1;
    return 0;
}

int Unsubscribe(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, const PubSubForm& form) {
    const char* call = form.delSubCall;
    if (CheckCall(id, info, ps, call, form) != 0) return -1;
    if (ps->TopicName[0] == '\0') return ApiFail(id, form.topicError, "%s:TopicName is error!", call);
    info->Expiry = -1;
    info->MsgLen = 0;
    ps->delFlag = 1;
    const PubSubCall kind = DelSubCall(form);
    PrepareRecord(id, *info, kind, form);
    if (SendRequest(id, *info, *ps, nullptr, 0, kind, 0) != 0) return -1;
    if (ZorSubInfo* sub = SubInfoOf(id); sub != nullptr) sub->subscribed = 0;
    return 0;
}

int EndSubscription(ZOR_ID* id, const PubSubForm& form) {
    const ZorSubInfo* sub = SubInfoOf(id);
    int result = 0;
    if (sub != nullptr && sub->persistFlag == 0 && sub->subscribed == 1) {
        ZORMSG_INFO info{};
        std::memcpy(info.QueName, sub->QueName, sizeof info.QueName);
        info.Expiry = -1;
        info.CorrMsgId = sub->MsgId;
        ZORPS_INFO ps{};
        std::memcpy(ps.TopicName, sub->TopicName, sizeof ps.TopicName);
        result = Unsubscribe(id, &info, &ps, form);
    }
    FreeHandle(id->topic, HandleKind::SubInfo);
    id->topic = 0;
    return result;
}

const PubSubForm kLocalPubSub{"zor_pub",  "zor_delpub",  "zor_sub",    "zor_delsub", CheckCallLogin,
                              kZorErrTopic, kZorErrExpiry, kMsgIdLocal, false};

extern "C" int zor_pub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content) {
    if (id == nullptr) return -1;
    return Publish(id, info, ps, content, kLocalPubSub);
}

extern "C" int zor_delpub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return WithdrawPublication(id, info, ps, kLocalPubSub);
}

extern "C" int zor_sub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return Subscribe(id, info, ps, kLocalPubSub);
}

extern "C" int zor_delsub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps) {
    if (id == nullptr) return -1;
    return Unsubscribe(id, info, ps, kLocalPubSub);
}
