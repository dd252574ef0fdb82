// Messages whose final report was raised while their end could not be
// stored (no room, an I/O error): they stay in their queues, and whoever
// ends them later (the expiry monitor's next tick, a send slot's check
// answer or acknowledgement) raises no second final report.
//
// The memory is the kernel's only: after a restart such a message's end may
// be reported once more. No stored record changes.
#pragma once

#include <functional>

#include "kernel/rcvq/rcvq_files.h"
#include "node/msgdes.h"

// A queued message by its place and its identity: the descriptor may hold
// another message since, the MsgId tells.
struct QueuedMsg {
    QueSide side;
    int queue;
    int des;
    ZORMSG_ID msgId;
};

// Whether msg's final report was raised already and its end not stored.
bool FinalReportRaised(const QueuedMsg& msg);

// Ends msg, whose final report is raised, by storeEnd (true when the end
// was stored). Whatever the descriptor held before is forgotten; an end that
// cannot be stored leaves msg remembered. Returns storeEnd's verdict.
bool EndAfterFinalReport(const QueuedMsg& msg, const std::function<bool()>& storeEnd);
