// The builders of the single reports (agent_reports.cpp dispatches to them).
#pragma once

#include "node/segments.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_rows.h"

bool NodeReport(Report* out);         // A
bool SndQueReport(const ReportArgs& args, Report* out);  // B
bool RcvQueReport(const ReportArgs& args, Report* out);  // C
bool ProgramReport(Report* out);      // D
bool EventReport(const ReportArgs& args, Report* out);   // E
bool TransReport(Report* out);        // F
bool PubQueReport(const ReportArgs& args, Report* out);  // O
bool SubCtrlReport(Report* out);      // P
bool SubQueReport(const ReportArgs& args, Report* out);  // Q
bool TopicReport(const ReportArgs& args, Report* out);   // R
bool SndQueDesReport(Report* out);    // X
bool RcvQueDesReport(Report* out);    // Y
bool NodeStateReport(Report* out);    // Z

// The topic node of an index, null outside the table.
struct TopicNode;
const TopicNode* TopicAt(int idx);
// "a/b/c/": the names from the top down to the topic, each followed by "/".
std::string TopicFullName(int idx);
