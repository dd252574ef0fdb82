// AQCMD_ROUTE: the status tool re-points the send queues of a destination at
// another neighbour.
#include <cstring>

#include "kernel/requests/requests_common.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

// Reads the two names out of the chain's first unit, then walks the send queues and gives the
// window of each one in use towards DestName the index from the neighbour's ANP row. The neighbour
// is looked up when a queue matches, so an unknown destination is answered as not existing
// whatever neighbour was named.
void HandleRoute(APP_QUE& request) {
    DataUnit first{};
    if (!HasChain(request) || !CopyFirstUnit(request, kChainHeadSize + sizeof(RouteRequest), first)) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_ROUTE, but failed for buf head is null.");
        ReleaseRequestChain(request);
        AnswerRoute(request, kAnsRouteFail);
        return;
    }
    RouteRequest route;
    std::memcpy(&route, first.data + kChainHeadSize, sizeof route);
    // The names are raw request bytes; ending both here keeps the compare, the lookup and the
    // log's %s inside their fields.
    route.DestName[sizeof route.DestName - 1] = '\0';
    route.RouteNodeName[sizeof route.RouteNodeName - 1] = '\0';
    // Route is a full copy by now, so the chain can go early and no later return has to release
    // it.
    ReleaseRequestChain(request);

    const MsgShmView& msg = View().Msg;
    // A table that is not attached counts as no queues, which ends in the "not exist" answer
    // below.
    const int queues = msg.Head != nullptr && msg.SendQueue != nullptr && msg.SndQ != nullptr
                           ? msg.Head->SndQueNum
                           : 0;
    int repointed = 0;
    for (int i = 0; i < queues; ++i) {
        if (msg.SndQ[i].InUse != 1 ||
            std::strncmp(msg.SendQueue[i].QueDestNode, route.DestName, sizeof route.DestName) != 0)
            continue;
        int row = -1;
        const int found = GetAdjNodeByName(route.RouteNodeName, &row);
        const ANP* anp = found == 0 ? AnpRow(row) : nullptr;
        SND_WIN* win = SndWinRow(i);
        if (found != 0 || anp == nullptr || win == nullptr) {
            ErrHere(3);
            if (found == -2)
                WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_ROUTE, but [%s] is not adj node",
                            route.RouteNodeName);
            else
                WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_ROUTE, but [%s] is not connect",
                            route.RouteNodeName);
            AnswerRoute(request, kAnsRouteFail);
            return;
        }
        win->SipIndex = anp->index;
        ++repointed;
    }
    if (repointed == 0) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_ROUTE, but dest: [%s] not exist", route.DestName);
        AnswerRoute(request, kAnsRouteFail);
        return;
    }
    AnswerRoute(request, kAnsRouteOk);
}
