// AQCMD_GIVEBACK and AQCMD_TAKEN: the reader of a message handed out
// outside a transaction names it again, by the descriptor and store time
// its answer carried. Taken, it leaves its queue; given back, it goes back
// to the front as it was. Nothing answers.
#include "kernel/rcvq/rcvq.h"
#include "kernel/requests/requests_common.h"
#include "node/log.h"

namespace {

// The queue the request names; -1, logged, when none.
int NamedQueue(APP_QUE& request, const char* what) {
    request.QueName[kAppQueNameChars] = '\0';
    const int rcvQIdx = RcvQByRequestName(request);
    if (rcvQIdx < 0) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: %s names no receive queue [%s], dropped.", what, request.QueName);
    }
    return rcvQIdx;
}

}  // namespace

void HandleGiveBack(APP_QUE& request) {
    // The message never left its queue: a chain sent with the request is
    // only a copy.
    ReleaseRequestChain(request);
    const int rcvQIdx = NamedQueue(request, "AQCMD_GIVEBACK");
    if (rcvQIdx < 0) return;
    ZORMSG_ID id{};
    const int result = GiveBackHandedOut(rcvQIdx, request.timeout, request.RgsLoc, request.BegRcvTime, &id);
    if (result == kNotHandedOut) {
        // Already back: its reader's end was seen first, or a start made it ready.
        if (DbgHere())
            WriteDbgLog(2, kDbgQout, "Handle_QOUT_msg: MsgDes[%d] of [%s] is not handed out to slot %d",
                        request.timeout, request.QueName, request.RgsLoc);
        return;
    }
    ErrHere(-1);
    if (result != 0) {
        WriteSysLog("Handle_QOUT_msg: MsgDes[%d] of [%s] could not be given back; it stays handed out until its "
                    "reader's end is seen or the node starts again",
                    request.timeout, request.QueName);
        return;
    }
    WriteSysLog("Handle_QOUT_msg: message %d.%u.%u given back to [%s] is back at the front of its queue", id.time,
                static_cast<unsigned>(id.id), static_cast<unsigned>(id.rgsLoc), request.QueName);
}

void HandleTaken(APP_QUE& request) {
    const int rcvQIdx = NamedQueue(request, "AQCMD_TAKEN");
    if (rcvQIdx < 0) return;
    const int result = TakeHandedOut(rcvQIdx, request.timeout, request.RgsLoc, request.BegRcvTime);
    if (result == kNotHandedOut) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: AQCMD_TAKEN names MsgDes[%d] of [%s], not handed out to slot %d, ignored.",
                    request.timeout, request.QueName, request.RgsLoc);
    }
}
