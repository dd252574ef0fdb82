// AQCMD_GIVEBACK: a message handed out outside a transaction whose reader
// died or stopped waiting before it took it. Nobody else owns it any more,
// so it goes back to the front of its queue as it was; nothing answers.
#include "kernel/rcvq/rcvq.h"
#include "kernel/requests/requests_common.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"

namespace {

void LogGiveBack(const ZORMSG_INFO& info, const char* outcome) {
    ErrHere(-1);
    WriteSysLog("Handle_QOUT_msg: message %d.%u.%u given back to [%.40s] %s", info.MsgId.time,
                static_cast<unsigned>(info.MsgId.id), static_cast<unsigned>(info.MsgId.rgsLoc), info.QueName,
                outcome);
}

}  // namespace

void HandleGiveBack(APP_QUE& request, DataUnit& first) {
    if (!HasChain(request)) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: AQCMD_GIVEBACK without data, dropped.");
        return;
    }
    auto& info = *reinterpret_cast<ZORMSG_INFO*>(first.data);
    ForceInfoTerminators(info);
    // Whatever the record says, it is not a transaction's: a message got in
    // one comes back through the rollback.
    request.TxFlag = 0;
    const int rcvQIdx = GetRcvQIndex(info.QueName);
    const int result = rcvQIdx < 0 ? -1 : SndMsgToRcvQue(rcvQIdx, &request, &info, nullptr, 0, 0);
    if (result != 0) {
        // The file stays where it lies for the operator.
        ReleaseRequestChain(request);
        LogGiveBack(info, rcvQIdx < 0 ? "names no receive queue: lost" : "could not be stored: lost");
        return;
    }
    LogGiveBack(info, "is back at the front of its queue");
}
