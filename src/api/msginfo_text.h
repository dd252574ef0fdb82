// The text fields of a ZORMSG_INFO as requests carry them, and the
// attribute text of the put's log lines.
#pragma once

#include <cstddef>
#include <string>

#include "node/api_records.h"

inline constexpr char kZorVersionId[4] = "630";

// Ends a fixed text field at its last byte and at its first blank or tab.
void CutAtBlank(char* field, std::size_t size);
template <std::size_t N>
void CutAtBlank(char (&field)[N]) {
    CutAtBlank(field, N);
}

// Every text field ends inside its field; QueName, MsgName and ReportQName
// end at their first blank.
void TerminateNames(ZORMSG_INFO& msg);

// ", MsgType=..., timeout=..." with every attribute of the message.
std::string MsgInfoText(const ZORMSG_INFO& msg, int timeout);
