// zor_getsubmsg: gets a message of a subscription queue, with the
// publish/subscribe attributes it was published with.
#include <algorithm>
#include <cstring>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/content.h"
#include "api/get_request.h"
#include "api/msginfo_text.h"
#include "api/pubsub.h"
#include "api/registration.h"
#include "api/take_message.h"
#include "api/trans.h"
#include "kernel/app_codes.h"

extern "C" int zor_getsubmsg(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, int timeout) {
    if (id == nullptr) return -1;
    if (content == nullptr) return ApiFail(id, kZorErrArg, "zor_getsubmsg:content is NULL!");
    ApiTrace({4}, "zor_getsubmsg: timeout=%d", timeout);
    if (CheckCallLogin(id, "zor_getsubmsg") != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_getsubmsg:pUsrMsg is NULL!");
    if (ps == nullptr) return ApiFail(id, kZorErrArg, "zor_getsubmsg:pPSInfo is NULL!");
    if (info->QueName[0] == '\0') std::strncpy(info->QueName, kDefaultSubQ, sizeof info->QueName - 1);
    info->QueName[sizeof info->QueName - 1] = '\0';
    CutAtBlank(info->QueName);

    // The queue the marks of a get inside a transaction go to.
    const TxMarkTarget marks = MarkTargetOf(id, info->QueName);
    APP_QUE answer{};
    if (RequestDelivery(id, info, {"zor_getsubmsg", AQCMD_GETSUB, InTransactionFlag(id), timeout}, &answer) != 0)
        return -1;
    // A subscription message passes neither the big-packet reload nor the
    // message exit.
    const MessageTake take{"zor_getsubmsg", ps, marks};
    if (TakeWhole(id, "zor_getsubmsg", [&] { return TakeMessage(id, answer, take, info, content, nullptr); }) != 0)
        return -1;
    ApiTrace({4}, "zor_getsubmsg ok!");
    info->Expiry = RemainingExpiry(info->Expiry, answer.BegRcvTime);
    SetDeliveredLength(id, static_cast<std::size_t>(std::max(info->MsgLen, 0)));
    return 0;
}
