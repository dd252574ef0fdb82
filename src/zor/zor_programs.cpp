/*
 * Builds the programs' command lines and ends processes that table rows name. A pid may have
 * passed to another process, so its recorded start time is checked with it. EndRowProcess asks
 * RowProcessAlive first and kills only what SameRowProcess also accepts.
 */
#include "zor/zor_programs.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "node/env.h"
#include "node/process.h"
#include "platform/process.h"

namespace {

// 40 polls of 50 ms make the wait about 2 seconds.
constexpr int kEndPolls = 40;
constexpr int kEndPollMs = 50;

}  // namespace

std::string ProgramCommand(const char* program, const char* arguments) {
    const std::string path = JoinPath(JoinPath(Env().HomeDir, "bin"), program);
    // A quote would end the quoted path early.
    if (path.find('"') != std::string::npos) return {};
    std::string line = "\"" + path + "\"";
    if (arguments != nullptr) line += std::string(" ") + arguments;
    return line;
}

bool RowProcessAlive(int pid, std::int32_t since) {
    // Our own pid counts as not alive, so the command never ends itself.
    return pid > 0 && pid != getpid() && Check_Process(pid, since) == 0;
}

bool SameRowProcess(int pid, std::int32_t since) {
    return RowProcessAlive(pid, since) && platform::ProcessOfOwnUser(pid);
}

bool EndRowProcess(int pid, std::int32_t since) {
    if (!RowProcessAlive(pid, since)) return true;
    if (!SameRowProcess(pid, since) || platform::KillProcess(pid) != 0) return false;
    // Until every thread has ended: the objects it held go only then.
    for (int i = 0; i < kEndPolls; ++i) {
        if (platform::ProcessGone(pid)) return true;
        SleepMs(kEndPollMs);
    }
    return !platform::ProcessAlive(pid);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
