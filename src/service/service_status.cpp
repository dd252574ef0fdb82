/*
 * Converts status reports to text lines and back, and keeps them in an append-only file.
 * FormatStatus and ParseStatus must agree on the layout, since ReadStatusSequence silently drops a
 * line that doesn't parse.
 */
#include "service/service_status.h"

#include "service/append_line.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

namespace service {
namespace {

// Both directions use this table, so a state missing here is written as UNKNOWN and then skipped
// on reading.
constexpr std::array<std::pair<ServiceState, const char*>, 4> kStateNames{{
    {ServiceState::kStopped, "STOPPED"},
    {ServiceState::kStartPending, "START_PENDING"},
    {ServiceState::kStopPending, "STOP_PENDING"},
    {ServiceState::kRunning, "RUNNING"},
}};

}  // namespace

const char* StateName(ServiceState state) {
    for (const auto& [value, name] : kStateNames)
        if (value == state) return name;
    return "UNKNOWN";
}

std::string FormatStatus(const StatusReport& report) {
    // The longest line, START_PENDING with three 11-character numbers, takes 63 characters and
    // fits.
    char line[128];
    std::snprintf(line, sizeof line, "%s pid=%d exit=%d wait=%d", StateName(report.State),
                  static_cast<int>(report.Pid), report.ExitCode, report.WaitHintMs);
    return line;
}

std::optional<StatusReport> ParseStatus(std::string_view line) {
    char name[32] = {};
    int pid = 0, exitCode = 0, wait = 0;
    const std::string text(line);
    // The width 31 leaves room for the terminator in name. All four fields must convert, so a line
    // cut off after "exit=0" is rejected.
    if (std::sscanf(text.c_str(), "%31s pid=%d exit=%d wait=%d", name, &pid, &exitCode, &wait) != 4)
        return std::nullopt;
    for (const auto& [value, stateName] : kStateNames)
        if (std::string_view(stateName) == name) return StatusReport{value, exitCode, wait, pid};
    return std::nullopt;
}

int AppendStatus(const std::string& path, const StatusReport& report) {
    return AppendLine(path, FormatStatus(report));
}

std::vector<StatusReport> ReadStatusSequence(const std::string& path) {
    std::vector<StatusReport> sequence;
    // A file that can't be opened gives an empty sequence, the same as one without reports.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto report = ParseStatus(line)) sequence.push_back(*report);
    return sequence;
}

}  // namespace service
