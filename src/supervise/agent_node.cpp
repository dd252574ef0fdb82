#include "supervise/agent_node.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kernel/rcvq/rcvq_files.h"
#include "node/attach.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int kStopPollLimit = 120;  // seconds

bool StartCommand(const std::vector<std::string>& argv) {
    if (Start_Process(argv) > 0) return true;
    std::string line;
    for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
    ErrHere(-1);
    WriteSysLog("Start_Process [%s] error.", line.c_str());
    return false;
}

// Attaching and detaching at once: true while the node's objects exist.
bool NodeIsUp() {
    if (zoinit(kAttachReadWrite) != 0) return false;
    zo_end();
    return true;
}

}  // namespace

void DetachFromNode() {
    if (!View().Attached) return;
    CloseAllQueFiles();
    zo_end();
}

bool StopNodeForUpgrade() {
    DetachFromNode();
    if (!StartCommand({"zor", "-cabort", "-y", "-T"})) return false;
    for (int second = 0; second < kStopPollLimit; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!NodeIsUp()) return true;
    }
    ErrHere(-1);
    WriteSysLog("StopNodeForUpgrade: the node is still up");
    return true;
}

bool RestartNode(bool agentReplaced) {
    return agentReplaced ? StartCommand({"zor", "-T"}) : StartCommand({"zor"});
}
