#include "kernel/link/snd_slot_report.h"

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_seams.h"

void ReportSndMsg(const ReportCode& code, const SndTurn& turn) {
    if (turn.des == nullptr || turn.des->udtype == kUdEvent) return;
    ZorReport report;
    FillReport(&report, code);
    report.Flag = kReportInSndQ;
    report.SndQIdx = turn.winIdx;
    report.MsgDesIdx = turn.desIdx;
    report.Log = turn.des->Log;
    report.Units = turn.des->UnitsLinkHandle;
    PutZorReport(&report);
}
