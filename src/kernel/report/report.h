// Reports and event messages: a kernel step that has something to tell
// fills a ZorReport and hands it to PutZorReport, which turns it into an
// event message where the node's SystemEvent mask or the message's own
// ReportType asks for one, and stores it in the EVENT queue, in the
// message's report queue, or in a send queue back to the message's source.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "kernel/records/report_records.h"

// Sets the event type and clears the rest; for a message event every index
// and the message reference are "unset".
void InitZorReport(ZorReport* report, std::int32_t eventType);
// Fills a report from its code: code text, style and event type.
void InitReportCode(ZorReport* report, const ReportCode& code);
// The same with the description formatted from the code's text with args.
template <class... Args>
void FillReport(ZorReport* report, const ReportCode& code, Args... args) {
    InitReportCode(report, code);
    // The code's text ended for the format, on the stack: a report is made
    // for every message got, and takes no memory of the heap.
    std::array<char, kReportDescriptSize> text{};
    code.Descript.copy(text.data(), text.size() - 1);
    if constexpr (sizeof...(args) == 0)
        std::snprintf(report->Descript, sizeof report->Descript, "%s", text.data());
    else
        std::snprintf(report->Descript, sizeof report->Descript, text.data(), args...);
}

// Turns a report into an event message where the node or the message asks
// for it. 0 done or nothing to do, -1 (logged).
int PutZorReport(ZorReport* report);

// What CreateZorEvent is given about the reported message.
struct EventSource {
    int flag = kReportInSndQ;            // kReportInSndQ, kReportLocalSrc, kReportRemoteSrc
    int queIdx = -1;                     // its queue, when its data is copied; else -1
    int desIdx = -1;
    const ZORMSG_INFO* info = nullptr;   // its information, or none
};
// Builds the event and stores it where it is routed. 0 or -1.
int CreateZorEvent(std::uint32_t style, const char* code, const char* descript, const EventSource& source);

// Stores an event (the data after the information) as a ready message of a
// receive queue, or as a waiting persistent message of a send queue's first
// priority. 0 or -1 (logged).
int WriteEventToRcvQue(int rcvQIdx, std::span<const char> event);
int WriteEventToSndQue(int sndQIdx, std::span<const char> event);

// Ticks during which the EVENT queue had no free descriptor; 0 when it has
// room. While it is 1 or more the main loop reads no lines and sends nothing
// (unless the node was started to run on regardless).
std::int32_t& EventQueFullCount();
// 1 when the EVENT queue is full (logged every 60th tick), else 0. Per tick.
int CheckEventQue();

// --- plain rules, shared with the tests -------------------------------------------

// Whether a message event is kept: the node's mask has the style, or the
// message's ReportType has it where the message may ask (a message of
// another node asks only for what happens on its way back).
bool MsgEventWanted(std::uint32_t nodeMask, std::uint32_t style, std::int32_t flag, std::int32_t reportType);
// Whether the event goes into the local EVENT queue.
bool EventToEventQue(std::uint32_t nodeMask, std::uint32_t style, std::int32_t flag);
// Whether a message of another node sends this event back to its source.
bool EventBackToSource(std::uint32_t style);
// The length an event of `length` bytes is cut to: a negative content size
// keeps everything, otherwise the event keeps its head and that much data.
std::size_t CutEventLength(std::size_t length, std::int32_t eventContentSize);
// The event record, then (when given) the message's information or stored
// bytes (information and data).
std::vector<char> EventBytes(std::uint32_t style, std::int32_t time, const char* code, const char* descript,
                             std::span<const char> message);
