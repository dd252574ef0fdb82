#include "service/node_watch.h"

#include <unistd.h>

#include <cstdlib>

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "platform/process.h"
#include "service/event_log.h"
#include "service/proc_lookup.h"

namespace service {
namespace {

constexpr int kMonitorSlot = 0;
constexpr int kKernelSlot = 1;

bool IsProgram(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string ZorProgramPath() {
    const std::string name = std::string("zor") + kProgramFileSuffix;
    if (const char* home = std::getenv("ZORHOMEDIR"); home && *home) {
        const std::string path = JoinPath(JoinPath(home, "bin"), name);
        if (IsProgram(path)) return path;
    }
    const std::string own = OwnProgramPath();
    if (own.empty()) return {};
    const std::string path = own.substr(0, own.rfind('/') + 1) + name;
    return IsProgram(path) ? path : std::string{};
}

int RunZor(const std::vector<std::string>& args) {
    std::vector<std::string> line{ZorProgramPath()};
    line.insert(line.end(), args.begin(), args.end());
    const int code = line.front().empty() ? -1 : platform::RunProcessAndWait(line);
    if (code < 0) LogText("zor service: cannot create process");
    return code;
}

bool NodeProgramsRunning() {
    if (zoinit(kAttachReadWrite) != 0) return false;
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const bool running = ProcessHasName(ctrl->KrnlPrgTbl[kKernelSlot].Pid, KrnlPrgName(kKernelSlot)) &&
                         ProcessHasName(ctrl->KrnlPrgTbl[kMonitorSlot].Pid, KrnlPrgName(kMonitorSlot));
    zo_end();
    return running;
}

std::string NodeKey() {
    if (!EnvChecked() && CheckEnv() != 0) return {};
    return Env().IpcKeyPath;
}

}  // namespace service
