/*
 * Settles what becomes of a message the kernel handed out. ReturnToQueue frees its chain and asks
 * for it to be put back, TellTaken confirms it, and both name the message in a request without
 * data. A TakenDeferral holds the confirmation back while its thread has more to do; nested ones
 * form a stack through outer_.
 */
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

// The innermost deferral of this thread, or null. It points to an object owned by its scope.
thread_local TakenDeferral* t_deferral = nullptr;

void LogReturn(const char* who, const ZORMSG_INFO& info, const char* queue, const char* what) {
    ErrHere(-1);
    WriteSysLog("%s: message %d.%u.%u of [%.40s] had no receiver, %s", who, info.MsgId.time,
                static_cast<unsigned>(info.MsgId.id), static_cast<unsigned>(info.MsgId.rgsLoc), queue, what);
}

// A request naming a handed-out message: no data, no answer.
int NameMessage(std::int32_t command, const char* queName, std::int32_t desIdx, std::int32_t begTime, int rgsLoc) {
    APP_QUE request{};
    if (queName != nullptr) std::memcpy(request.QueName, queName, strnlen(queName, sizeof request.QueName - 1));
    request.Command = command;
    // The timeout field carries the message's index here, and together with the store time it
    // names the message.
    request.timeout = desIdx;
    request.BegRcvTime = begTime;
    request.bufHead = request.bufTail = kNoLink;
    return WriteRequest(rgsLoc, request);
}

}  // namespace

Delivery DeliveryOf(const APP_QUE& answer, bool withChain) {
    const BufChain chain = withChain ? BufChain{answer.bufHead, answer.bufTail, answer.bufNum} : BufChain{};
    return {chain, answer.QueName, answer.TxFlag == kTxFlagInTx, answer.timeout, answer.BegRcvTime};
}

// Releasing the chain and giving the message back are separate steps: an unreadable chain is
// logged, and the request is still written.
int ReturnToQueue(const Delivery& delivery, int rgsLoc, bool ownRow, const char* who) {
    const BufChain& chain = delivery.chain;
    ZORMSG_INFO info{};
    if (chain.num > 0) {
        std::vector<char> data(static_cast<std::size_t>(chain.num) * kUnitDataSize);
        int length = 0;
        const BufPool pool = ProcessBufPool(kRcvBufPool);
        // Held through the copy; forgotten just before its release (see
        // ForgetChain).
        const bool copied = CopyChain(pool, &info, nullptr, std::span<char>(data), &length, chain) == 0;
        if (ownRow) DropHeldChain(rgsLoc);
        // A chain that could not be copied is not released, since its links cannot be relied on.
        if (!copied || ReleaseChain(pool, chain) != 0) {
            ErrHere(-1);
            WriteSysLog("%s: a delivered chain (head %d, %d units) could not be read and is left", who, chain.head,
                        chain.num);
        }
    } else if (ownRow) {
        DropHeldChain(rgsLoc);
    }
    // The record was copied from shared memory, so its name is terminated before it may serve as
    // the fallback below.
    info.QueName[sizeof info.QueName - 1] = '\0';
    char queue[kAppQueNameSize] = {};
    const char* name = delivery.queName != nullptr && delivery.queName[0] != '\0' ? delivery.queName : info.QueName;
    std::memcpy(queue, name, strnlen(name, sizeof queue - 1));
    // Inside a transaction no request may go out, as the rollback returns the message itself.
    if (delivery.inTransaction) {
        LogReturn(who, info, queue, "left to the rollback of its transaction");
        return 0;
    }
    if (delivery.desIdx < 0) {
        LogReturn(who, info, queue, "left to the kernel, which returns it when it sees its reader's end");
        return 0;
    }
    if (NameMessage(AQCMD_GIVEBACK, queue, delivery.desIdx, delivery.begTime, rgsLoc) != 0) {
        LogReturn(who, info, queue,
                  "and the request to give it back could not be written: the kernel returns it when it sees its "
                  "reader's end");
        return -1;
    }
    LogReturn(who, info, queue, "given back to the kernel");
    return 0;
}

int TellTaken(const APP_QUE& answer, int rgsLoc) {
    if (answer.TxFlag == kTxFlagInTx) return 0;
    if (NameMessage(AQCMD_TAKEN, answer.QueName, answer.timeout, answer.BegRcvTime, rgsLoc) == 0) return 0;
    ErrHere(-1);
    WriteSysLog("a taken message's notice to the kernel could not be written: MsgDes[%d] of [%.40s] comes back "
                "when the kernel sees its reader's end",
                answer.timeout, answer.QueName);
    return -1;
}

TakenDeferral::TakenDeferral() : outer_(t_deferral) { t_deferral = this; }

// Sends nothing: a kept answer must be settled or told before the scope ends.
TakenDeferral::~TakenDeferral() { t_deferral = outer_; }

bool TakenDeferral::Kept(APP_QUE* answer) const {
    if (kept_ && answer != nullptr) *answer = answer_;
    return kept_;
}

void TakenDeferral::Settle(bool taken, int rgsLoc, const char* who) {
    if (!kept_) return;
    // Cleared first, so a second Settle does nothing.
    kept_ = false;
    if (!taken) {
        // The chain is already gone at this point, so only the request to give the message back
        // remains.
        ReturnToQueue(DeliveryOf(answer_, false), rgsLoc, false, who);
    } else if (outer_ != nullptr) {
        // The outer caller still has work to do with the message, so the duty to tell the kernel
        // moves outward.
        outer_->answer_ = answer_;
        outer_->kept_ = true;
    } else {
        TellTaken(answer_, rgsLoc);
    }
}

// False leaves the telling to the delivery code. There is room for one answer, and a later
// delivery replaces it.
bool TakenDeferral::Keep(const APP_QUE& answer) {
    if (t_deferral == nullptr || answer.TxFlag == kTxFlagInTx) return false;
    t_deferral->answer_ = answer;
    t_deferral->kept_ = true;
    return true;
}
