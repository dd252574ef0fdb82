#include "kernel/link/snd_slot_report.h"

#include <algorithm>
#include <vector>

#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_seams.h"
#include "kernel/sndq/sndq.h"
#include "node/msgdes.h"

namespace {

// A message whose final report was raised and whose end could not be
// stored: it is kept being sent and ended later, by a check's answer or its
// last acknowledgement. The memory is the kernel's only: after a restart
// such a message's end is reported once more.
struct ReportedEnd {
    int winIdx;
    int desIdx;
    ZORMSG_ID msgId;
};
std::vector<ReportedEnd> g_reportedEnds;

// The descriptor may hold another message since: the MsgId tells.
bool EndReported(const SndTurn& turn) {
    return std::ranges::any_of(g_reportedEnds, [&](const ReportedEnd& e) {
        return e.winIdx == turn.winIdx && e.desIdx == turn.desIdx && MsgId_Cmp(&e.msgId, &turn.des->MsgId) == 0;
    });
}

bool IsFinal(const ReportCode& code) {
    return code.Code != kRptSendBegin.Code && code.Code != kRptRcvBegin.Code && code.Code != kRptHeldBack.Code;
}

}  // namespace

void ReportSndMsg(const ReportCode& code, const SndTurn& turn) {
    if (turn.des == nullptr || turn.des->udtype == kUdEvent) return;
    if (IsFinal(code) && EndReported(turn)) return;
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
    // Whatever the descriptor held before is over: a stored end frees it,
    // and an unstored one is remembered afresh below.
    std::erase_if(g_reportedEnds,
                  [&](const ReportedEnd& e) { return e.winIdx == turn.winIdx && e.desIdx == turn.desIdx; });
    const ZORMSG_ID msgId = turn.des != nullptr ? turn.des->MsgId : ZORMSG_ID{};
    if (EndSending(turn.winIdx, turn.priorIdx, turn.desIdx, outcome, 0) == 0) return true;
    if (turn.des != nullptr) g_reportedEnds.push_back({turn.winIdx, turn.desIdx, msgId});
    return false;
}
