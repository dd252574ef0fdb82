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

int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value) {
    const MsgShmView& msg = View().Msg;
    if (msg.SndPersist == nullptr || msg.Head == nullptr || sndQIdx < 0 ||
        sndQIdx >= msg.Head->SndQueNum || priorityIdx < 0 ||
        priorityIdx >= kPriorityRowsPerQueue)
        return -1;
    auto* rows = reinterpret_cast<std::int32_t*>(msg.SndPersist + std::int64_t{kSndPersistSize} * sndQIdx);
    rows[priorityIdx] = value;
    return 0;
}

int GetAdjNodeByName(const char* name, int* row) {
    const KrnlShmView& krnl = View().Krnl;
    if (name == nullptr || krnl.Head == nullptr) return -2;
    const int last = krnl.Head->UpNodeNum + krnl.Head->DownNodeNum;
    for (int d = 1; d <= last; ++d) {
        const ANP* anp = AnpRow(d);
        if (anp == nullptr) break;
        if (std::strncmp(anp->name, name, sizeof anp->name) != 0) continue;
        if (row != nullptr) *row = d;
        const SIP* sip = anp->index >= 1 ? SipRow(anp->index) : nullptr;
        if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return -1;
        return 0;
    }
    return -2;
}
