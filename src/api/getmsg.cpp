// zor_getmsg: asks the kernel for a message of a receive queue and copies
// the answer's RcvBuf chain into the login's content buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/big_packet.h"
#include "api/content.h"
#include "api/get_request.h"
#include "api/msginfo_text.h"
#include "api/registration.h"
#include "api/take_message.h"
#include "api/trans.h"
#include "kernel/app_codes.h"
#include "node/segments.h"

// All arguments are checked before the request goes out, so a bad call cannot take a message from
// its queue. On success info holds the message's heads, and content comes from TakeMessage.
extern "C" int zor_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout) {
    if (id == nullptr) return -1;
    if (content == nullptr) return ApiFail(id, kZorErrArg, "zor_getmsg:content is NULL!");
    ApiTrace({4}, "zor_getmsg: timeout=%d", timeout);
    if (CheckCallLogin(id, "zor_getmsg") != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_getmsg:pUsrMsg is NULL!");
    if (info->QueName[0] == '\0') return ApiFail(id, kZorErrQueName, "zor_getmsg:QueName is error!");
    const int timeV = View().Krnl.Ctrl->Sys.TimeV;
    // A short wait is raised to one timer period: with TimeV 5, a timeout of 2 becomes 5, while a
    // negative one stays without limit.
    if (timeout >= 0 && timeout < timeV) timeout = timeV;

    CutAtBlank(info->QueName);
    if (info->SrcNode[0] != '\0') CutAtBlank(info->SrcNode);
    // The queue the marks of a get inside a transaction go to.
    const TxMarkTarget marks = MarkTargetOf(id, info->QueName);
    APP_QUE answer{};
    if (RequestDelivery(id, info, {"zor_getmsg", AQCMD_GET, InTransactionFlag(id), timeout}, &answer) != 0)
        return -1;
    std::string bigPkt;
    const MessageTake take{"zor_getmsg", nullptr, marks};
    if (TakeWhole(id, "zor_getmsg", [&] { return TakeMessage(id, answer, take, info, content, &bigPkt); }) != 0)
        return -1;
    // Dropped only after TakeWhole returned 0, because a message given back to its queue would
    // still need its big packet.
    if (!bigPkt.empty()) DropBigPkt(id, bigPkt);
    ApiTrace({4}, "zor_getmsg ok!");
    // Turns the message's lifetime into the seconds left, counted from BegRcvTime.
    info->Expiry = RemainingExpiry(info->Expiry, answer.BegRcvTime);
    // Must follow the take, which sets MsgLen; a negative length is recorded as 0.
    SetDeliveredLength(id, static_cast<std::size_t>(std::max(info->MsgLen, 0)));
    return 0;
}
