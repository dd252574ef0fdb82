/*
 * Stops and restarts the node by running the zor command and then probing the result. Both probes
 * attach with zoinit and detach again at once, so they need this process to be detached
 * beforehand; StopNodeForUpgrade sees to that through DetachFromNode. RestartNode runs after such
 * a stop and leaves the process detached, even on success.
 */
#include "supervise/agent_node.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/rcvq/rcvq_files.h"
#include "node/attach.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "platform/process.h"

namespace {

constexpr int kStopPollLimit = 120;  // seconds
constexpr int kServeChecks = 10;     // once a second, as zorchksys asks

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// The started command's pid, or 0 (logged).
int StartCommand(const std::vector<std::string>& argv) {
    const int pid = Start_Process(argv);
    if (pid > 0) return pid;
    ErrHere(-1);
    WriteSysLog("Start_Process [%s] error.", CommandLine(argv).c_str());
    return 0;
}

// Attaching and detaching at once: true while the node's objects exist.
bool NodeIsUp() {
    if (zoinit(kAttachReadWrite) != 0) return false;
    zo_end();
    return true;
}

bool KernelServesNow() {
    if (zoinit(kAttachReadWrite) != 0) return false;
    // The answer is copied out before zo_end, because the control record is reached through the
    // attachment that zo_end gives up.
    const bool serves = KernelServes(*View().Krnl.Ctrl);
    zo_end();
    return serves;
}

}  // namespace

void DetachFromNode() {
    if (!View().Attached) return;
    CloseAllQueFiles();
    zo_end();
}

bool StopNodeForUpgrade(bool spareThisAgent) {
    // The agent's own attachment has to go first, as NodeIsUp attaches and detaches on its own
    // during the polling below.
    DetachFromNode();
    std::vector<std::string> stop{"zor", "-cabort", "-y"};
    if (spareThisAgent) stop.emplace_back("-T");
    const int command = StartCommand(stop);
    if (command == 0) return false;
    // The node cannot be attached once its first objects are gone; the stop
    // command removes the rest before it ends.
    for (int second = 0; second < kStopPollLimit; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Both conditions are needed: a failed attach alone may come while the command is still
        // removing objects. Check_Process gives 0 for a running process, so nonzero means the
        // command has ended.
        if (!NodeIsUp() && Check_Process(command) != 0) return true;
    }
    ErrHere(-1);
    WriteSysLog("StopNodeForUpgrade: the node is still up after %d s", kStopPollLimit);
    return false;
}

bool RestartNode(bool agentReplaced) {
    std::vector<std::string> start{"zor"};
    if (agentReplaced) start.emplace_back("-T");
    const int code = platform::RunProcessAndWait(start);
    if (code < 0) {
        ErrHere(-1);
        WriteSysLog("Start_Process [%s] error.", CommandLine(start).c_str());
        return false;
    }
    // A nonzero exit code skips the checks altogether. After code 0 the first check comes at once
    // and each failed one is followed by a second's sleep, so a kernel that never serves is given
    // up after about 10 s.
    for (int check = 0; code == 0 && check < kServeChecks; ++check) {
        if (KernelServesNow()) return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ErrHere(-1);
    // A logged code of 0 means that the command succeeded but the kernel did not serve within the
    // checks.
    WriteSysLog("RestartNode: [%s] ended with %d, the kernel does not serve", CommandLine(start).c_str(), code);
    return false;
}
