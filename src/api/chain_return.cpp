#include "api/chain_return.h"

#include <cstring>
#include <span>
#include <vector>

#include "api/held_chain.h"
#include "api/request.h"
#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

void LogReturn(const char* who, const ZORMSG_INFO& info, const char* what) {
    ErrHere(-1);
    WriteSysLog("%s: message %d.%u.%u of [%.40s] had no receiver, %s", who, info.MsgId.time,
                static_cast<unsigned>(info.MsgId.id), static_cast<unsigned>(info.MsgId.rgsLoc), info.QueName,
                what);
}

}  // namespace

int ReturnToQueue(const Delivery& delivery, int rgsLoc, bool ownRow, const char* who) {
    const BufChain& chain = delivery.chain;
    const BufPool rcv = ProcessBufPool(kRcvBufPool);
    std::vector<char> data(static_cast<std::size_t>(chain.num > 0 ? chain.num : 0) * kUnitDataSize);
    ZORMSG_INFO info{};
    int length = 0;
    if (ownRow) DropHeldChain(rgsLoc);  // before the copy releases it (see ForgetChain)
    if (ReadChain(rcv, &info, nullptr, std::span<char>(data), &length, chain) != 0) {
        ErrHere(-1);
        WriteSysLog("%s: a delivered chain (head %d, %d units) could not be read, not returned to [%.40s]",
                    who, chain.head, chain.num, delivery.queName != nullptr ? delivery.queName : "");
        return -1;
    }
    info.QueName[sizeof info.QueName - 1] = '\0';
    if (info.QueName[0] == '\0' && delivery.queName != nullptr)
        std::strncpy(info.QueName, delivery.queName, sizeof info.QueName - 1);
    if (delivery.inTransaction) {
        LogReturn(who, info, "left to the rollback of its transaction");
        return 0;
    }

    APP_QUE back{};
    BufChain snd;
    if (WriteChain(ProcessBufPool(kSndBufPool), &info, nullptr, data.data(), length, snd) != 0) {
        LogReturn(who, info, "and no send buffer was free for it: lost");
        return -1;
    }
    if (ownRow) HoldChain(rgsLoc, kSndBufPool, snd.head);
    std::memcpy(back.QueName, info.QueName, sizeof back.QueName);
    back.Command = AQCMD_GIVEBACK;
    back.bufHead = snd.head;
    back.bufTail = snd.tail;
    back.bufNum = snd.num;
    if (WriteRequest(rgsLoc, back) != 0) {
        ReleaseChain(ProcessBufPool(kSndBufPool), snd);
        LogReturn(who, info, "and the request to take it back could not be written: lost");
        return -1;
    }
    LogReturn(who, info, "given back to the kernel");
    return 0;
}
