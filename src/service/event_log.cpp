/*
 * Turns a text into one UTC-stamped line and appends it to a given file, or writes the bare text
 * to standard error. LogText picks between the two by a process-wide atomic flag, which stays
 * false until SetServiceMode is called, so early messages reach the console.
 */
#include "service/event_log.h"

#include <atomic>
#include <ctime>
#include <iostream>

#include "service/append_line.h"
#include "service/service_db.h"

namespace service {
namespace {

std::atomic<bool> g_serviceMode{false};

}  // namespace

int WriteEvent(const std::string& path, std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // One line per event: a line break inside a text would forge another.
    std::string line = std::string(stamp) + " zor information ";
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    return AppendLine(path, line);
}

void SetServiceMode(bool serviceMode) { g_serviceMode = serviceMode; }
bool ServiceMode() { return g_serviceMode; }

void LogText(std::string_view text) {
    // The file is tried only in service mode, and a failed append falls back to standard error.
    if (!ServiceMode() || WriteEvent(EventLogPath(), text) != 0) std::cerr << text << std::endl;
}

}  // namespace service
