// The event log of the stand-in service manager: one line per event,
// "<UTC time> <source> <type> <text>", appended to a file of the service
// database. Outside service mode the texts go to the console instead.
#pragma once

#include <string>
#include <string_view>

namespace service {

// Appends an information event of source "zor"; 0, or -1.
int WriteEvent(const std::string& path, std::string_view text);

// The program's log: the event log in service mode, else standard error.
void SetServiceMode(bool serviceMode);
bool ServiceMode();
void LogText(std::string_view text);

}  // namespace service
