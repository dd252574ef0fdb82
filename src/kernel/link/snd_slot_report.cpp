#include "kernel/link/snd_slot_report.h"

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/reported_ends.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "node/msgdes.h"

namespace {

// A message whose final report was raised and whose end could not be
// stored is kept being sent and ended later, by a check's answer or its
// last acknowledgement.
QueuedMsg Reported(const SndTurn& turn) {
    return {QueSide::Snd, turn.winIdx, turn.desIdx, turn.des->MsgId};
}

bool IsFinal(const ReportCode& code) {
    return code.Code != kRptSendBegin.Code && code.Code != kRptRcvBegin.Code && code.Code != kRptHeldBack.Code;
}

}  // namespace

void ReportSndMsg(const ReportCode& code, const SndTurn& turn) {
    if (turn.des == nullptr || turn.des->udtype == kUdEvent) return;
    if (IsFinal(code) && FinalReportRaised(Reported(turn))) return;
    ZorReport report;
    FillReport(&report, code);
    report.Flag = kReportInSndQ;
    report.SndQIdx = turn.winIdx;
    report.MsgDesIdx = turn.desIdx;
    report.Log = turn.des->Log;
    report.Units = turn.des->UnitsLinkHandle;
    PutZorReport(&report);
}

bool EndReportedSndMsg(const SndTurn& turn, int outcome) {
    const auto end = [&] { return EndSending(turn.winIdx, turn.priorIdx, turn.desIdx, outcome, 0) == 0; };
    return turn.des != nullptr ? EndAfterFinalReport(Reported(turn), end) : end();
}
