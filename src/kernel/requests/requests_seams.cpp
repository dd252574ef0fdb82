/*
 * Suspends one priority of a send window and clears the window's WaitCheckAck; the reset itself is
 * asked for only when the destination is not a cluster, and a missing row leaves both untouched.
 */
#include "kernel/requests/requests_seams.h"

#include <cstdio>
#include <cstring>

#include "kernel/kernel_trace.h"
#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

void SetPriorityRst(int sndQIdx, int priorityIdx) {
    SND_WIN* win = SndWinRow(sndQIdx);
    PriorityCtl* prio = PriorityCtlRow(sndQIdx, priorityIdx);
    if (win == nullptr || prio == nullptr) return;
    if (DbgHere())
        WriteDbgLog(3, kDbgReport, "SetPriorityRst: SndWinIdx=%d, PriorityIdx=%d, RstFlag=%d, Suspend=%d",
                    sndQIdx, priorityIdx, prio->RstFlag, prio->SuspendFlag);
    if (win->DestIsCluster == 0) {
        prio->RstFlag = kRstWanted;
        prio->RstRemTm = 0;
    }
    prio->SuspendFlag = 1;
    win->WaitCheckAck = 0;
}
