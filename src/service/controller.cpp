/*
 * Runs one command and returns its exit code. The commands learn the service's state by rereading
 * its status file, whose last entry counts as current, and by checking that the reported process
 * still exists under the expected name. A start launches the installed program and polls for the
 * running state. Stop and control codes go out through SendControl, and of these two only the stop
 * then polls for the outcome.
 */
#include "service/controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "service/control.h"
#include "service/proc_lookup.h"
#include "service/service_db.h"
#include "service/service_install.h"
#include "service/service_status.h"

namespace service {
namespace {

// Without any report the result is empty, which Stopped counts as stopped but Start's first loop
// as not yet reported.
std::optional<StatusReport> Current() {
    const auto sequence = ReadStatusSequence(StatusPath(kServiceName));
    if (sequence.empty()) return std::nullopt;
    return sequence.back();
}

// A service whose last report is not "stopped" but whose process is gone
// ended without a word: it counts as stopped.
bool ServiceProcessLive(const StatusReport& report) {
    // The name is compared too, since the system can give an ended service's process id to another
    // program.
    return platform::ProcessOfOwnUser(report.Pid) && ProcessHasName(report.Pid, kModuleName);
}

bool Stopped() {
    const auto current = Current();
    return !current || current->State == ServiceState::kStopped || !ServiceProcessLive(*current);
}

// Waits until the service reports one of the states, or has stopped.
std::optional<StatusReport> WaitForState(ServiceState wanted, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto current = Current();
        // A stopped report ends the wait for any state, so a service that fails while starting is
        // noticed without using up the limit.
        if (current && (current->State == wanted || current->State == ServiceState::kStopped)) return current;
        // A dead process writes no further report, so a stopped one is made up here; a stop then
        // succeeds even if the service ended silently.
        if (current && !ServiceProcessLive(*current)) return StatusReport{ServiceState::kStopped, 1, 0, current->Pid};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // At the limit the latest report is returned whatever its state, and PrintState turns a
    // mismatch into 1.
    return Current();
}

int PrintState(const std::optional<StatusReport>& report, ServiceState wanted) {
    std::cout << "SERVICE_NAME: " << kServiceName << "\nSTATE: "
              << (report ? StateName(report->State) : StateName(ServiceState::kStopped)) << std::endl;
    return report && report->State == wanted ? 0 : 1;
}

int Start(std::chrono::seconds limit) {
    const auto record = ReadServiceRecord(kServiceName);
    if (!record) {
        std::cerr << "zorsc: the service " << kServiceName << " is not installed" << std::endl;
        return 1;
    }
    if (!Stopped()) {
        std::cerr << "zorsc: the service is already running" << std::endl;
        return 1;
    }
    // The status file records this run only.
    if (std::remove(StatusPath(kServiceName).c_str()) != 0 && errno != ENOENT) return 1;
    setenv("ZORSERVICE_DISPATCH", kServiceName, 1);
    const std::string args[] = {ImageProgram(record->ImagePath)};
    if (platform::StartProcessArgv(args) < 0) {
        std::cerr << "zorsc: cannot start " << args[0] << std::endl;
        return 1;
    }
    // Until the service's first report arrives it counts as start-pending.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // This loop and WaitForState each get the full limit: with 180 seconds, a start can take about
    // 360.
    while (!Current() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return PrintState(WaitForState(ServiceState::kRunning, limit), ServiceState::kRunning);
}

int SendToService(int code) {
    const auto current = Current();
    if (!current || Stopped()) {
        std::cerr << "zorsc: the service is not running" << std::endl;
        return 1;
    }
    if (SendControl(current->Pid, code) != 0) {
        std::cerr << "zorsc: cannot send the control" << std::endl;
        return 1;
    }
    return 0;
}

int Query() {
    for (const auto& report : ReadStatusSequence(StatusPath(kServiceName))) std::cout << FormatStatus(report) << '\n';
    // The result of PrintState is dropped, so a query returns 0 whether or not the service runs.
    PrintState(Stopped() ? std::optional<StatusReport>() : Current(), ServiceState::kRunning);
    return 0;
}

}  // namespace

int RunController(std::span<const std::string> args, std::chrono::seconds stateWait) {
    if (args.empty()) {
        std::cerr << kControllerUsage;
        return 2;
    }
    const std::string& command = args[0];
    if (command == "install" && args.size() == 1) {
        const std::string own = OwnProgramPath();
        // The service program is expected beside this one: /opt/bin/zorsc gives /opt/bin/ plus
        // kModuleName. Without a slash, npos + 1 wraps to 0 and the bare name remains.
        return InstallNodeService(own.substr(0, own.rfind('/') + 1) + kModuleName);
    }
    if (command == "uninstall" && args.size() == 1) return RemoveNodeService();
    if (command == "start" && args.size() == 1) return Start(stateWait);
    if (command == "stop" && args.size() == 1) {
        if (const int rc = SendToService(kControlStop); rc != 0) return rc;
        return PrintState(WaitForState(ServiceState::kStopped, stateWait), ServiceState::kStopped);
    }
    if (command == "query" && args.size() == 1) return Query();
    if (command == "control" && args.size() == 2) {
        char* end = nullptr;
        const long code = std::strtol(args[1].c_str(), &end, 10);
        // Refuses text without digits, trailing characters as in 12x, and numbers out of range;
        // strtol clamps an overflow to the limits of long, which the range test catches.
        if (end == args[1].c_str() || *end != '\0' || code < 1 || code > 255) {
            std::cerr << "zorsc: a control code is a number from 1 to 255" << std::endl;
            return 2;
        }
        return SendToService(static_cast<int>(code));
    }
    std::cerr << kControllerUsage;
    return 2;
}

}  // namespace service
