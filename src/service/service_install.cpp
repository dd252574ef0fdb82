#include "service/service_install.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "platform/process.h"
#include "service/control.h"
#include "service/proc_lookup.h"
#include "service/service_db.h"
#include "service/service_status.h"

namespace service {
namespace {

// The forced stop of the node that a stopping service runs may take a while.
constexpr std::chrono::seconds kServiceEndWait{130};

// The service's message to the person installing it, under the caption
// "zor": a console has no box, so it goes to standard error.
int Box(const char* text) {
    std::cerr << "zor: " << text << std::endl;
    return 1;
}

}  // namespace

int InstallNodeService(const std::string& programPath) {
    if (ReadServiceRecord(kServiceName)) return 0;
    ServiceRecord record;
    record.ImagePath = "\"" + programPath + "\"";
    if (programPath.empty() || WriteServiceRecord(record) != 0) return Box("Couldn't create service");
    return 0;
}

int RemoveNodeService() {
    if (access(RecordPath(kServiceName).c_str(), F_OK) != 0) return 0;
    const auto record = ReadServiceRecord(kServiceName);
    if (!record) return Box("Couldn't open service");
    const auto sequence = ReadStatusSequence(StatusPath(kServiceName));
    if (!sequence.empty() && sequence.back().State != ServiceState::kStopped) {
        const pid_t pid = sequence.back().Pid;
        // The pid comes from a file: only our own service program is signalled.
        if (platform::ProcessOfOwnUser(pid) && ProcessHasName(pid, kModuleName) &&
            SendControl(pid, kControlStop) == 0) {
            // Its last reports would make the status file again after the
            // removal: it goes once the service has ended.
            const auto deadline = std::chrono::steady_clock::now() + kServiceEndWait;
            while (ProcessHasName(pid, kModuleName) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (DeleteServiceRecord(kServiceName) != 0) return Box("Service could not be deleted");
    return 0;
}

}  // namespace service
