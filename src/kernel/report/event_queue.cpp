// The EVENT queue's room, which the main loop throttles itself by.
#include <cstdint>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/report.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

// Successive full checks per log line: counting from 1, the 60th and the 120th are logged.
constexpr std::int32_t kFullLogTicks = 60;
std::int32_t g_eventQueFull = 0;

}  // namespace

std::int32_t& EventQueFullCount() { return g_eventQueFull; }

// Returns 1 while the EVENT queue has no free descriptor. A node with no event mask or no such
// queue counts as having room.
int CheckEventQue() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const int e = ctrl == nullptr || ctrl->Sys.EventDefine == 0 ? -1 : GetRcvQIndex(kEventQueName);
    RcvQueue q;
    if (e < 0 || !GetRcvQueue(e, q) || LinkHeadGetNum(&q.q->FreeMsgsLinkHandle) > 0) {
        g_eventQueFull = 0;
        return 0;
    }
    // Restarting at 0 avoids overflowing the signed counter.
    g_eventQueFull = g_eventQueFull == 0x7FFFFFFF ? 0 : g_eventQueFull + 1;
    if (g_eventQueFull % kFullLogTicks == 0) {
        LogHere('I', 0);
        WriteSysLog("event queue is full!");
    }
    return 1;
}
