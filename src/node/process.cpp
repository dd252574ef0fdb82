#include "node/process.h"

#include "platform/process.h"

namespace {

// Start times read from the system are whole seconds counted from the boot,
// so allow one second either way.
constexpr int64_t kStartTimeSlack = 1;

}  // namespace

int Start_Process(const char* commandLine) {
    if (!commandLine) return 0;
    const pid_t pid = platform::StartProcess(commandLine);
    return pid > 0 ? static_cast<int>(pid) : 0;
}

int Start_Process(std::span<const std::string> argv) {
    const pid_t pid = platform::StartProcessArgv(argv);
    return pid > 0 ? static_cast<int>(pid) : 0;
}

int Check_Process(int pid, int32_t startTime) {
    if (!platform::ProcessAlive(pid)) return -1;
    if (startTime > 0) {
        const int64_t started = platform::ProcessStartTime(pid);
        if (started > static_cast<int64_t>(startTime) + kStartTimeSlack) return -1;
    }
    return 0;
}

int32_t ProcessStamp() { return static_cast<int32_t>(platform::BootClockSeconds()); }

std::time_t StampWallTime(int32_t stamp) {
    if (stamp <= 0) return 0;  // none recorded
    return std::time(nullptr) - static_cast<std::time_t>(platform::BootClockSeconds() - stamp);
}
