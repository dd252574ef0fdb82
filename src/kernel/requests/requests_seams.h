// Steps of kernel parts that the requests and the transaction ends call but
// that are built later: reports and event messages, the send slots and the
// send counters, the next-hop lookup. Each does the minimal local thing for
// now; the part that owns it replaces the body here with the real one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/records/report_records.h"

// Reports and event messages.
// Sets the event type and clears the rest; for a message event every index
// and the message reference are "unset".
void InitZorReport(ZorReport* report, std::int32_t eventType);
// Turns a report into an event message where the node or the message asks
// for it. For now: a trace line. 0 or -1.
int PutZorReport(ZorReport* report);

// Fills a report from its code: code text, style and event type, and the
// description formatted from the code's text with args.
void InitReportCode(ZorReport* report, const ReportCode& code);
template <class... Args>
void FillReport(ZorReport* report, const ReportCode& code, Args... args) {
    InitReportCode(report, code);
    const std::string text(code.Descript);
    if constexpr (sizeof...(args) == 0)
        std::snprintf(report->Descript, sizeof report->Descript, "%s", text.c_str());
    else
        std::snprintf(report->Descript, sizeof report->Descript, text.c_str(), args...);
}

// Send slots: suspends a priority of a window and asks for its reset.
void SetPriorityRst(int sndWinIdx, int priorityIdx);
// Send counters: sets the reset word of a queue's priority and writes it to
// the counters file (kernel/link/snd_persist). 0 or -1.
int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value);


// Next hop (kernel/link/route): 0 when the node is adjacent and its line
// registered or under test (*row its ANP row), -1 adjacent without such a
// line, -2 not adjacent.
int GetAdjNodeByName(const char* name, int* row);
