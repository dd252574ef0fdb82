// What the kernel gives the modules that run in other programs too: the
// receive-queue operations get the kernel's report, transaction-file and
// receive-history steps; the request handler tells the loop about full
// batches.
#include "kernel/link/rcv_msg.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/expiry_deadlines.h"
#include "kernel/report/reported_ends.h"
#include "kernel/requests/requests.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/requests/trans.h"
#include "kernel/process/zord.h"

namespace {

// Report "0221": an application got a message.
void ApRcvReport(int rcvQIdx, int desIdx, int flag) {
    RcvQueue q;
    if (!GetRcvQueue(rcvQIdx, q) || !q.ValidDes(desIdx)) return;
    ZorReport report;
    InitZorReport(&report, EVENT_OF_MSG);
    FillReport(&report, kRptApRcv, q.des[desIdx].MsgName);
    report.Flag = flag;
    report.DataFlag = 0;
    report.RcvQIdx = rcvQIdx;
    report.MsgDesIdx = desIdx;
    PutZorReport(&report);
}

bool RcvFinalReportRaised(int rcvQIdx, int desIdx, const ZORMSG_ID& msgId) {
    return FinalReportRaised({QueSide::Rcv, rcvQIdx, desIdx, msgId});
}

void MarkBusy() { KrnlBusyFlag() = 1; }

}  // namespace

void InstallKernelHooks() {
    RcvqHooks hooks;
    hooks.ApRcvReport = ApRcvReport;
    hooks.WriteTransStat = WriteTransStat;
    hooks.RgsMsgEnd = RgsMsgEnd;
    hooks.UpdateRgsMsg = UpdateRgsMsg;
    hooks.LeaveOwedAcks = LeaveOwedAcks;
    hooks.MsgStored = NoteRcvMsgStored;
    hooks.FinalReportRaised = RcvFinalReportRaised;
    hooks.EndGetMode = 0;
    SetRcvqHooks(hooks);
    SetRequestBusyHook(MarkBusy);
}
