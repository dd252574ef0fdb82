// zor_getmsg: asks the kernel for a message of a receive queue and copies
// the answer's RcvBuf chain into the login's content buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

#include "api/answer_wait.h"
#include "api/answers.h"
#include "api/big_packet.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/content.h"
#include "api/get_body.h"
#include "api/msg_exit.h"
#include "api/msginfo_text.h"
#include "api/registration.h"
#include "api/request.h"
#include "api/stop_point.h"
#include "api/trans.h"
#include "kernel/app_codes.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// Seconds of life left of a message stored at `stored`; -1 for none.
int32_t RemainingExpiry(int32_t expiry, int32_t stored) {
    if (expiry < 0) return -1;
    const int64_t left = static_cast<int64_t>(stored) + expiry - static_cast<int64_t>(std::time(nullptr));
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// Takes the message of a delivering answer into the login's content buffer.
int TakeMessage(ZOR_ID* id, ZORMSG_INFO* info, char** content, const APP_QUE& answer) {
    const ApiShmHead* head = View().Api.Head;
    if (answer.bufNum < 1 || answer.bufNum > head->RecvBufferNum) {
        ForgetChain(answer);
        return ApiFail(id, kZorErrBuffer, "zor_getmsg:ReadBuffer fail!");
    }
    const std::size_t size = static_cast<std::size_t>(answer.bufNum) * kUnitDataSize - kChainHeadSize;
    char* buffer = NewMsgContent(id, size);
    if (buffer == nullptr) {
        ReleaseAnswerChain(answer);
        return ApiFail(id, kZorErrMemory, "zor_getmsg:malloc fail!");
    }
    *content = buffer;
    int length = 0;
    // Forgotten before the copy releases it (see ForgetChain).
    ForgetChain(answer);
    if (ReadBuffer(kRcvBufPool, info, nullptr, std::span<char>(buffer, size), &length, &answer) != 0)
        return ApiFail(id, kZorErrBuffer, "zor_getmsg:ReadBuffer fail!");
    info->MsgLen = length;
    if (length <= 0) return 0;
    if (info->MsgType == FILE_MSG && info->BigPktFlag == 1 && ReadBigPkt(id, info, content) != 0) return -1;
    if (GetMsgExit(id, info, content) <= 0) return -1;
    switch (info->MsgType) {
        case FILE_MSG: return RestoreFileBody(id, info, *content);
        case BUF_MSG:
        case EVENT_MSG: return RestoreBufferBody(id, info, content);
        default: return ApiFail(id, kZorErrMsgType, "MsgType is not matching[FILE_MSG/BUF_MSG/EVENT_MSG]");
    }
}

}  // namespace

extern "C" int zor_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout) {
    if (id == nullptr || content == nullptr) return -1;
    ApiTrace({4}, "zor_getmsg: timeout=%d", timeout);
    if (!ApiAttached()) return ApiFail(id, kZorErrNotAttached, "zor_getmsg:not conn!");
    if (CheckRgsLoc(id) != 0) return ApiFail(id, kZorErrNotLogin, "zor_getmsg: not login");
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_getmsg:pUsrMsg is NULL!");
    if (info->QueName[0] == '\0') return ApiFail(id, kZorErrQueName, "zor_getmsg:QueName is error!");
    const int timeV = View().Krnl.Ctrl->Sys.TimeV;
    if (timeout >= 0 && timeout < timeV) timeout = timeV;

    CutAtBlank(info->QueName);
    if (info->SrcNode[0] != '\0') CutAtBlank(info->SrcNode);
    APP_QUE que{};
    std::memcpy(que.QueName, info->QueName, sizeof que.QueName);
    que.TxFlag = InTransactionFlag(id);

    if (zo_bfrrcvset(id) != 0) return -1;
    info->MsgLen = 0;
    if (BuildRequestChain(id->rgsLoc, info, nullptr, 0, &que) != 0) {
        zo_aftrcvset(id, 0);
        return ApiFail(id, kZorErrBuffer, "zor_getmsg:WriteBuffer fail!");
    }
    StopPoint("get.built");
    que.Command = AQCMD_GET;
    que.timeout = timeout;
    if (WriteRequest(id->rgsLoc, que) != 0) {
        ReleaseRequestChain(que);
        zo_aftrcvset(id, 0);
        return ApiFail(id, kZorErrWriteQue, "zor_getmsg:write qout fail!");
    }

    // No limit while the kernel runs: it answers every get when the get's
    // own wait ends, and a get that stopped waiting earlier would leave its
    // message to nobody.
    StopPoint("get.written");
    APP_QUE answer{};
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("zor_getmsg: rcver verified failed, %d=>%d.", que.QueryTime, old.QueryTime);
    };
    const AnswerWait waited = AwaitAnswer(View().QIN, que, -1, stale, &answer);
    if (waited != AnswerWait::Got) {
        zo_aftrcvset(id, 0);
        if (waited == AnswerWait::KernelGone)
            return ApiFail(id, kZorErrNotExist,
                           "There must be some trouble with the zord kernal, may be dead!!!.");
        return ApiFail(id, kZorErrReadQue, "zor_getmsg:read qin fail!");
    }
    const int refused = GetAnswerError(answer.Command);
    if (refused > 0) {
        zo_aftrcvset(id, 0);
        // Nothing to get is an answer, not a failure worth a log line.
        if (refused == kZorErrNoMsg) return ApiErr(id, refused);
        return ApiFail(id, refused, "zor_getmsg fail, Command=%d, QueName=[%s]", answer.Command, que.QueName);
    }
    StopPoint("get.answered");
    zo_aftrcvset(id, 1);
    if (TakeMessage(id, info, content, answer) != 0) return -1;
    StopPoint("get.copied");
    ApiTrace({4}, "zor_getmsg ok!");
    info->Expiry = RemainingExpiry(info->Expiry, answer.BegRcvTime);
    SetDeliveredLength(id, static_cast<std::size_t>(std::max(info->MsgLen, 0)));
    return 0;
}
