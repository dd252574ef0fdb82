// PutZorReport: which reports become event messages, and the message they
// concern.
#include <unistd.h>

#include <cstring>

#include "kernel/kernel_trace.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/report.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

void TraceDropped(const char* text, int idx) {
    if (DbgHere()) WriteDbgLog(3, kDbgReport, text, idx);
}

// The receive or send descriptor a report names, or null.
const MsgDes* NamedDes(const ZorReport& report, bool& sendSide) {
    // A negative descriptor index returns before sendSide is written, so the caller must
    // initialise it. Otherwise SndQIdx decides the side alone: a report with both queue indexes
    // set is looked up in the send queue, and RcvQIdx is not tried even when that lookup fails.
    if (report.MsgDesIdx < 0) return nullptr;
    sendSide = report.SndQIdx >= 0;
    if (sendSide) {
        SndQueue q;
        if (!GetSndQueue(report.SndQIdx, q) || !q.ValidDes(report.MsgDesIdx)) return nullptr;
        return &q.des[report.MsgDesIdx];
    }
    RcvQueue q;
    if (report.RcvQIdx < 0 || !GetRcvQueue(report.RcvQIdx, q) || !q.ValidDes(report.MsgDesIdx)) return nullptr;
    return &q.des[report.MsgDesIdx];
}

}  // namespace

void InitZorReport(ZorReport* report, std::int32_t eventType) {
    if (report == nullptr) return;
    report->EventType = eventType;
    report->Style = 0;
    std::memset(report->Descript, 0, sizeof report->Descript);
    // Net and program reports stop here, so their Flag, indexes, Units and MsgInfo keep whatever
    // the caller's memory held. PutZorReport reads none of them to build such an event and passes
    // an empty EventSource instead.
    if (eventType != EVENT_OF_MSG) return;
    report->Flag = report->DataFlag = -1;
    report->SndQIdx = report->RcvQIdx = report->MsgDesIdx = -1;
    report->Log = -1;
    std::memset(&report->Units, 0, sizeof report->Units);
    // The memset leaves index 0 in both ends, so they are set to kNoLink afterwards to mark that
    // no unit is linked.
    report->Units.Head = report->Units.Tail = kNoLink;
    report->MsgInfo = nullptr;
}

void InitReportCode(ZorReport* report, const ReportCode& code) {
    InitZorReport(report, EventTypeOfCode(code.Code));
    // The code's text is bounded by its size, not by a terminator, hence the precision. This must
    // follow InitZorReport, which zeroes Style.
    std::snprintf(report->Code, sizeof report->Code, "%.*s", static_cast<int>(code.Code.size()), code.Code.data());
    report->Style = code.Style;
}

int PutZorReport(ZorReport* report) {
    if (report == nullptr) return -1;
    // Callers may fill both arrays themselves; they are ended here because the trace below prints
    // them with %s.
    report->Descript[sizeof report->Descript - 1] = '\0';
    report->Code[sizeof report->Code - 1] = '\0';
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return 0;
    if (DbgHere())
        WriteDbgLog(3, kDbgReport, "PutZorReport: code [%s] style 0x%x flag %d [%s]", report->Code, report->Style,
                    report->Flag, report->Descript);
    const auto mask = static_cast<std::uint32_t>(ctrl->Sys.EventDefine);

    if (report->EventType == EVENT_OF_NET || report->EventType == EVENT_OF_PRG) {
        if (CreateZorEvent(report->Style, report->Code, report->Descript, EventSource{}) != 0) {
            ErrHere(-1);
            WriteSysLog("PutZorReport: CreateZorEvent error.");
            return -1;
        }
        return 0;
    }
    if (report->EventType != EVENT_OF_MSG) return 0;

    // This filter uses the ReportType of the information given, the one below that of the
    // descriptor. A report with both must pass both; one with neither goes on unfiltered.
    if (report->MsgInfo != nullptr &&
        !MsgEventWanted(mask, report->Style, report->Flag, report->MsgInfo->ReportType)) {
        TraceDropped("PutZorReport : no msg event produced", 0);
        return 0;
    }
    EventSource source;
    source.flag = report->Flag;
    source.desIdx = report->MsgDesIdx;
    source.info = report->MsgInfo;
    ZORMSG_INFO read{};
    bool sendSide = false;
    if (const MsgDes* des = NamedDes(*report, sendSide)) {
        if (!MsgEventWanted(mask, report->Style, report->Flag, des->ReportType)) {
            TraceDropped("PutZorReport : no event, SndQIdx = %d", report->SndQIdx);
            return 0;
        }
        // These two are written into the caller's own report, so it holds the message's log
        // setting and unit chain after the call.
        report->Log = des->Log;
        report->Units = des->UnitsLinkHandle;
        const int queIdx = sendSide ? report->SndQIdx : report->RcvQIdx;
        if (report->DataFlag != 1 && report->MsgInfo == nullptr) {
            int fd = -1;
            const ZORMSG_INFO* info = sendSide ? GetMsgInfoInSndQ(queIdx, report->MsgDesIdx, &fd)
                                               : GetMsgInfoInRcvQ(queIdx, report->MsgDesIdx, &fd);
            // The information is copied before the file is closed, and the close comes before the
            // null test so that the error return leaves nothing open. The copy outlives the
            // CreateZorEvent call that reads it.
            if (info != nullptr) read = *info;
            if (fd > 0) close(fd);
            if (info == nullptr) {
                ErrHere(-1);
                WriteSysLog(sendSide ? "PutZorReport: GetMsgInfoInSndQ error." : "PutZorReport: GetMsgInfoInRcvQ error.");
                return -1;
            }
            source.info = &read;
        }
        // With any other DataFlag the queue index stays -1, which tells CreateZorEvent to copy no
        // data.
        if (report->DataFlag == 1) source.queIdx = queIdx;
    }
    if (CreateZorEvent(report->Style, report->Code, report->Descript, source) != 0) {
        ErrHere(-1);
        WriteSysLog("PutZorReport: CreateZorEvent error.");
        return -1;
    }
    return 0;
}
