#include "kernel/requests/requests_seams.h"

#include <cstdio>
#include <cstring>

#include "kernel/requests/requests_tables.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kDbgReport = 0x80;

}  // namespace

void InitZorReport(ZorReport* report, std::int32_t eventType) {
    if (report == nullptr) return;
    report->EventType = eventType;
    report->Style = 0;
    std::memset(report->Descript, 0, sizeof report->Descript);
    if (eventType != EVENT_OF_MSG) return;
    report->Flag = report->DataFlag = -1;
    report->SndQIdx = report->RcvQIdx = report->MsgDesIdx = -1;
    report->Log = -1;
    std::memset(&report->Units, 0, sizeof report->Units);
    report->Units.Head = report->Units.Tail = kNoLink;
    report->MsgInfo = nullptr;
}

int PutZorReport(ZorReport* report) {
    if (report == nullptr) return -1;
    report->Descript[sizeof report->Descript - 1] = '\0';
    if (DbgHere())
        WriteDbgLog(3, kDbgReport, "PutZorReport: code [%s] style 0x%x flag %d [%s]", report->Code,
                    report->Style, report->Flag, report->Descript);
    return 0;
}

void InitReportCode(ZorReport* report, const ReportCode& code) {
    InitZorReport(report, EventTypeOfCode(code.Code));
    std::snprintf(report->Code, sizeof report->Code, "%.*s", static_cast<int>(code.Code.size()),
                  code.Code.data());
    report->Style = code.Style;
}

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
