#include "api/get_request.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <span>

#include "api/answer_wait.h"
#include "api/answers.h"
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/chain_return.h"
#include "api/content.h"
#include "api/registration.h"
#include "api/request.h"
#include "api/stop_point.h"
#include "kernel/app_codes.h"
#include "node/bufchain.h"
#include "node/log.h"
#include "node/segments.h"

int32_t RemainingExpiry(int32_t expiry, int32_t stored) {
    if (expiry < 0) return -1;
    const int64_t left = static_cast<int64_t>(stored) + expiry - static_cast<int64_t>(std::time(nullptr));
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

int RequestDelivery(ZOR_ID* id, ZORMSG_INFO* info, const GetRequest& request, APP_QUE* answer) {
    APP_QUE que{};
    std::memcpy(que.QueName, info->QueName, sizeof que.QueName);
    que.TxFlag = request.txFlag;
    if (zo_bfrrcvset(id) != 0) return -1;
    info->MsgLen = request.selectionLength;
    if (BuildRequestChain(id->rgsLoc, info, request.selection, request.selectionLength, &que) != 0) {
        zo_aftrcvset(id, 0);
        return ApiFail(id, kZorErrBuffer, "%s:WriteBuffer fail!", request.call);
    }
    StopPoint("get.built");
    que.Command = request.command;
    que.timeout = request.timeout;
    if (WriteRequest(id->rgsLoc, que) != 0) {
        ReleaseRequestChain(que);
        zo_aftrcvset(id, 0);
        return ApiFail(id, kZorErrWriteQue, "%s:write qout fail!", request.call);
    }

    // No limit while the kernel runs: it answers every get when the get's
    // own wait ends, and a get that stopped waiting earlier would leave its
    // message to nobody.
    StopPoint("get.written");
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("%s: rcver verified failed, %d=>%d.", request.call, que.QueryTime, old.QueryTime);
    };
    const AnswerWait waited = AwaitAnswer(View().QIN, que, -1, stale, answer);
    if (waited != AnswerWait::Got) {
        zo_aftrcvset(id, 0);
        if (waited == AnswerWait::KernelGone)
            return ApiFail(id, kZorErrNotExist,
                           "There must be some trouble with the zord kernal, may be dead!!!.");
        return ApiFail(id, kZorErrReadQue, "%s:read qin fail!", request.call);
    }
    const int refused = GetAnswerError(answer->Command);
    if (refused > 0) {
        zo_aftrcvset(id, 0);
        // Nothing to get is an answer, not a failure worth a log line.
        if (refused == kZorErrNoMsg) return ApiErr(id, refused);
        return ApiFail(id, refused, "%s fail, Command=%d, QueName=[%s]", request.call, answer->Command,
                       que.QueName);
    }
    StopPoint("get.answered");
    zo_aftrcvset(id, 1);
    return 0;
}

char* TakeDelivery(ZOR_ID* id, const APP_QUE& answer, ZORMSG_INFO* info, ZORPS_INFO* ps, const char* call,
                   int* length) {
    const ApiShmHead* head = View().Api.Head;
    if (answer.bufNum < 1 || answer.bufNum > head->RecvBufferNum) {
        ReturnToQueue(DeliveryOf(answer, false), id->rgsLoc, true, call);
        ApiFail(id, kZorErrBuffer, "%s:ReadBuffer fail!", call);
        return nullptr;
    }
    const int heads = ps != nullptr ? kChainPsHeadSize : kChainHeadSize;
    const std::size_t size = static_cast<std::size_t>(answer.bufNum) * kUnitDataSize - heads;
    char* buffer = NewMsgContent(id, size);
    if (buffer == nullptr) {
        ReturnToQueue(DeliveryOf(answer), id->rgsLoc, true, call);
        ApiFail(id, kZorErrMemory, "%s:malloc fail!", call);
        return nullptr;
    }
    // Held through the copy, so that a kill while copying leaves the chain to
    // the monitor; forgotten just before its release (see ForgetChain).
    const BufPool pool = ProcessBufPool(kRcvBufPool);
    const BufChain chain{answer.bufHead, answer.bufTail, answer.bufNum};
    const bool copied = CopyChain(pool, info, ps, std::span<char>(buffer, size), length, chain) == 0;
    StopPoint("get.read");
    ForgetChain(answer);
    if (!copied || ReleaseChain(pool, chain) != 0) {
        ReturnToQueue(DeliveryOf(answer, false), id->rgsLoc, false, call);
        ApiFail(id, kZorErrBuffer, "%s:ReadBuffer fail!", call);
        return nullptr;
    }
    // Copied out: the message may leave its queue, unless the caller has
    // more to do with it and tells the kernel itself (TakeWhole).
    if (!TakenDeferral::Keep(answer)) TellTaken(answer, id->rgsLoc);
    return buffer;
}
