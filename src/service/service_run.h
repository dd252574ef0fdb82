// The service: start the node and watch it come up, report the states, watch
// the node while running, and stop the node with a forced stop on the stop
// control or once the node has failed.
#pragma once

#include <chrono>

namespace service {

struct WatchTimings {
    std::chrono::seconds Settle{5};         // after the start command, before the checks
    int Checks = 30;                        // once a second
    std::chrono::milliseconds UpWait{30000};  // for the kernel's announcement
    int StopWaitHintMs = 60000;             // what the forced stop may take
    std::chrono::milliseconds WatchEvery{1000};  // the node's check once running
};

// In service mode, run under the stand-in service manager when it started
// this program; otherwise (or when that fails) in the foreground, as
// systemd runs it. The service's exit code.
int RunNodeService(bool serviceMode, const WatchTimings& timings = {});

}  // namespace service
