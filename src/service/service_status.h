// Status reports of the stand-in service manager: the service appends one
// line per report to its status file, so the controller sees the whole
// sequence of a run and the current state as the last line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The values of the service manager's states.
enum class ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

struct StatusReport {
    ServiceState State = ServiceState::kStopped;
    int ExitCode = 0;
    int WaitHintMs = 0;
    pid_t Pid = 0;
};

const char* StateName(ServiceState state);

// "<STATE> pid=<pid> exit=<code> wait=<ms>"
std::string FormatStatus(const StatusReport& report);
std::optional<StatusReport> ParseStatus(std::string_view line);

// Appends a report (the file made 0644); 0, or -1.
int AppendStatus(const std::string& path, const StatusReport& report);
// Every report of the file, oldest first; lines that do not parse are skipped.
std::vector<StatusReport> ReadStatusSequence(const std::string& path);

}  // namespace service
