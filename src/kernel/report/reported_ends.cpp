#include "kernel/report/reported_ends.h"

#include <algorithm>
#include <vector>

namespace {

// A handful at most: one per descriptor whose end keeps failing.
std::vector<QueuedMsg> g_reportedEnds;

bool SamePlace(const QueuedMsg& a, const QueuedMsg& b) {
    return a.side == b.side && a.queue == b.queue && a.des == b.des;
}

}  // namespace

bool FinalReportRaised(const QueuedMsg& msg) {
    return std::ranges::any_of(g_reportedEnds, [&](const QueuedMsg& e) {
        return SamePlace(e, msg) && MsgId_Cmp(&e.msgId, &msg.msgId) == 0;
    });
}

bool EndAfterFinalReport(const QueuedMsg& msg, const std::function<bool()>& storeEnd) {
    // A stored end frees the descriptor, an unstored one is remembered
    // afresh below: what it held before is over either way.
    std::erase_if(g_reportedEnds, [&](const QueuedMsg& e) { return SamePlace(e, msg); });
    if (storeEnd()) return true;
    g_reportedEnds.push_back(msg);
    return false;
}
