// zor_zcli_getmsg, zor_zcli_getsubmsg and zor_zcli_getevent: the gets of
// the session form, which never block when the caller keeps a pending
// stamp: the first call writes the GET request and stores its QueryTime in
// the stamp, and every call (the first too) looks once for the answer with
// that stamp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/answer_wait.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/big_packet.h"
#include "api/content.h"
#include "api/event_body.h"
#include "api/get_request.h"
#include "api/msginfo_text.h"
#include "api/pubsub.h"
#include "api/request.h"
#include "api/take_message.h"
#include "api/trans.h"
#include "api/zcli_session.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kNoAnswerYet = -5;
constexpr int kNoMessage = -6;

// What tells the three getters apart: the export in the log lines, the
// request's command, and the record a message comes with: the
// publish/subscribe record of a subscription message, the event record of
// an event (which also selects); both null for the queue getter.
struct SessionGet {
    const char* call;
    int command;
    ZORPS_INFO* ps = nullptr;
    ZOREVENT_INFO* event = nullptr;
    // An event get that joins the session's transaction.
    bool eventInTx = false;
};

// Writes the GET request (selection selects, followed by the event record
// for an event get) or, with a stamp already set, only names the answer to
// look for. 0, or -1 with the error set.
int WriteOrResume(ZOR_ID* id, const SessionGet& get, const ZORMSG_INFO& selection, int timeout,
                  std::uint32_t* stamp, APP_QUE& que) {
    std::memcpy(que.QueName, selection.QueName, sizeof que.QueName);
    que.QueName[sizeof que.QueName - 1] = '\0';
    if (stamp != nullptr && *stamp != 0) {
        que.RgsLoc = id->rgsLoc;
        que.rtype = AnswerType(id->rgsLoc);
        que.QueryTime = static_cast<std::int32_t>(*stamp);
        return 0;
    }
    ZORMSG_INFO selector = selection;
    const char* data = reinterpret_cast<const char*>(get.event);
    selector.MsgLen = get.event != nullptr ? static_cast<std::int32_t>(sizeof *get.event) : 0;
    if (BuildRequestChain(id->rgsLoc, &selector, data, selector.MsgLen, &que, get.ps) != 0)
        return ApiFail(id, kZorErrBuffer, "%s:WriteBuffer fail!", get.call);
    que.Command = get.command;
    // An event get is part of no transaction, as its local twin, unless
    // the caller holds it in one.
    que.TxFlag = get.event != nullptr && !get.eventInTx ? 0 : InTransactionFlag(id);
    que.timeout = timeout;
    if (WriteRequest(id->rgsLoc, que) != 0) {
        ReleaseRequestChain(que);
        return ApiFail(id, kZorErrWriteQue, "%s:write qout fail!", get.call);
    }
    if (stamp != nullptr) *stamp = static_cast<std::uint32_t>(que.QueryTime);
    return 0;
}

// The answer to que: looked for once with a stamp, waited for without one.
// 0 with a delivering answer, or the call's result with the error set.
int ReadSessionAnswer(ZOR_ID* id, const char* call, const APP_QUE& que, bool polled, APP_QUE* answer) {
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("%s: rcver verified failed, %d=>%d", call, que.QueryTime, old.QueryTime);
    };
    if (polled) {
        if (ReadAnswer(View().QIN, que, 0, stale, answer) != 0)
            return LastCode() == kBqsErrNotFound ? (ApiErr(id, kZorErrNoMsg), kNoAnswerYet)
                                                 : ApiFail(id, kZorErrReadQue, "%s:read qin fail!", call);
    } else {
        switch (AwaitAnswer(View().QIN, que, -1, stale, answer)) {
            case AnswerWait::Got: break;
            case AnswerWait::KernelGone:
                return ApiFail(id, kZorErrNotExist, "There must be some trouble with the zord kernal, may be dead!!!.");
            default: return ApiFail(id, kZorErrReadQue, "%s:read qin fail!", call);
        }
    }
    switch (answer->Command) {
        case kAnsGetOk: return 0;
        case kAnsGetNoMsg: ApiErr(id, kZorErrNoMsg); return kNoMessage;
        case kAnsQueUnknown: return ApiFail(id, kZorErrQueName, "%s fail, Command=%d", call, answer->Command);
        case kAnsRcvBufShort: return ApiFail(id, kZorErrRcvBuf, "%s fail, Command=%d", call, answer->Command);
        default: return ApiFail(id, kZorErrKernel, "%s fail, Command=%d", call, answer->Command);
    }
}

// The delivered event and the message it may carry; FuncFlag 0 leaves
// that message compressed. 0 or -1.
int TakeSessionEvent(ZOR_ID* id, const SessionGet& get, ZORMSG_INFO* info, char** content, const APP_QUE& answer,
                     std::int32_t funcFlag) {
    ZORMSG_INFO heads{};
    int length = 0;
    char* data = TakeDelivery(id, answer, &heads, nullptr, get.call, &length);
    if (data == nullptr) return -1;
    return TakeEventMessage(id, heads, data, length, info, get.event, content, funcFlag != 0);
}

// The get after the call's own checks: the MsgLen of the message (0 for an
// event), or the call's result for no answer yet, no message or a failure.
int SessionGetMessage(ZOR_ID* id, const SessionGet& get, ZORMSG_INFO* info, const ZORMSG_INFO& selection,
                      char** content, int timeout, std::uint32_t* stamp) {
    const std::int32_t funcFlag = info->FuncFlag;
    // The queue the marks of a get inside a transaction go to; selection
    // may be info, which the delivery overwrites.
    const TxMarkTarget marks = MarkTargetOf(id, selection.QueName);
    APP_QUE que{};
    if (WriteOrResume(id, get, selection, timeout, stamp, que) != 0) return -1;
    APP_QUE answer{};
    if (const int result = ReadSessionAnswer(id, get.call, que, stamp != nullptr, &answer); result != 0)
        return result;
    if (get.event != nullptr)
        return TakeWhole(id, get.call, [&] { return TakeSessionEvent(id, get, info, content, answer, funcFlag); });
    // FuncFlag 0 asks for the body as stored: decrypted but not
    // uncompressed. A subscription message, as its local twin, passes
    // neither the big-packet reload nor the message exit.
    const MessageTake take{get.call, get.ps, marks, funcFlag != 0};
    std::string bigPkt;
    if (TakeWhole(id, get.call, [&] { return TakeMessage(id, answer, take, info, content, &bigPkt); }) != 0)
        return -1;
    if (!bigPkt.empty()) DropBigPkt(id, bigPkt);
    info->Expiry = RemainingExpiry(info->Expiry, answer.BegRcvTime);
    SetDeliveredLength(id, static_cast<std::size_t>(std::max(info->MsgLen, 0)));
    ApiTrace({4}, "%s ok!", get.call);
    return info->MsgLen;
}

}  // namespace

extern "C" int zor_zcli_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout, std::uint32_t* stamp) {
    if (id == nullptr) return -1;
    if (content == nullptr) return ApiFail(id, kZorErrArg, "zor_zcli_getmsg:content is NULL!");
    ApiTrace({4}, "zor_zcli_getmsg begin");
    if (ZcliCheckConn(id, "zor_zcli_getmsg: not conn") != 0) return -1;
    if (ZcliCheckSession(id, "zor_zcli_getmsg") != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_zcli_getmsg:pUsrMsg is NULL!");
    if (info->QueName[0] == '\0') {
        ApiFail(id, kZorErrQueName, "zor_zcli_getmsg:RcvQName is error!");
        return -3;
    }
    return SessionGetMessage(id, {"zor_zcli_getmsg", AQCMD_GET}, info, *info, content, timeout, stamp);
}

extern "C" int zor_zcli_getsubmsg(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, int timeout,
                                  std::uint32_t* stamp) {
    if (id == nullptr) return -1;
    if (content == nullptr) return ApiFail(id, kZorErrArg, "zor_zcli_getsubmsg:content is NULL!");
    ApiTrace({4}, "zor_zcli_getsubmsg: timeout=%d", 0);
    if (ZcliCheckLogin(id, "zor_zcli_getsubmsg") != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_zcli_getsubmsg:pUsrMsg is NULL!");
    if (ps == nullptr) return ApiFail(id, kZorErrArg, "zor_zcli_getsubmsg:pPSInfo is NULL!");
    if (info->QueName[0] == '\0') std::strncpy(info->QueName, kDefaultSubQ, sizeof info->QueName - 1);
    info->QueName[sizeof info->QueName - 1] = '\0';
    CutAtBlank(info->QueName);
    return SessionGetMessage(id, {"zor_zcli_getsubmsg", AQCMD_GETSUB, ps}, info, *info, content, timeout, stamp);
}

namespace {

int SessionGetEvent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event, char** content,
                    int timeout, std::uint32_t* stamp, bool inTx) {
    if (id == nullptr) return -1;
    if (info == nullptr || event == nullptr || content == nullptr)
        return ApiFail(id, kZorErrArg, "zor_zcli_getevent:%s is NULL!",
                       info == nullptr ? "pUsrMsg" : event == nullptr ? "pEvent" : "content");
    if (ZcliCheckConn(id, "zor_getevent:not conn!") != 0) return -1;
    if (ZcliCheckSession(id, "zor_zcli_getevent") != 0) return -1;
    if (queue == nullptr) return ApiFail(id, kZorErrQueName, "zor_getevent:RcvQname is NULL!");
    const ZORMSG_INFO selection = EventSelection(*info, queue, event);
    const SessionGet get{"zor_zcli_getevent", AQCMD_GET, nullptr, event, inTx};
    return SessionGetMessage(id, get, info, selection, content, timeout, stamp);
}

}  // namespace

extern "C" int zor_zcli_getevent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event,
                                 char** content, int timeout, std::uint32_t* stamp) {
    return SessionGetEvent(id, queue, info, event, content, timeout, stamp, false);
}

int ZcliGetEventInTransaction(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event,
                              char** content, int timeout, std::uint32_t* stamp) {
    return SessionGetEvent(id, queue, info, event, content, timeout, stamp, true);
}
