#include "service/node_watch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "clibroker/broker_shm.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/krnlprg.h"
#include "node/prgtbl.h"
#include "node/layout.h"
#include "node/names.h"
#include "public/ipc.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "service/event_log.h"
#include "service/proc_lookup.h"

namespace service {
namespace {

constexpr int kMonitorSlot = 0;
constexpr int kKernelSlot = 1;
constexpr int kFirstCompanionSlot = 2;
constexpr char kCliBrokerName[] = "zorclibroker";

bool IsProgram(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

using ProgramSlots = std::array<KrnlPrgSlot, kKrnlPrgSlots>;

// What the service needs to know of a running node.
struct NodeLook {
    ProgramSlots Programs{};
    bool KernelWasUp = false;  // the kernel's started flag, kept when it is killed
    bool Stopping = false;     // a stop or an abort has begun (an upgrade's too)
    bool CliBrokerOn = false;
};

// A segment of the node mapped read-only for one look: a check never
// attaches the service to the node, whose objects must go with a stop.
class SegmentLook {
public:
    SegmentLook(const std::string& key, char id) : address_(Zor_ShmOpen(key.c_str(), id, kShmReadOnly)) {}
    ~SegmentLook() {
        if (address_ != nullptr) Zor_ShmClose(address_);
    }
    SegmentLook(const SegmentLook&) = delete;
    SegmentLook& operator=(const SegmentLook&) = delete;
    const std::byte* address() const { return static_cast<const std::byte*>(address_); }

private:
    void* address_;
};

std::optional<NodeLook> LookAtNode() {
    const std::string key = NodeKey();
    if (key.empty()) return std::nullopt;
    const SegmentLook krnl(key, kKrnlShmId);
    if (krnl.address() == nullptr) return std::nullopt;
    const auto& head = *reinterpret_cast<const KrnlShmHead*>(krnl.address());
    KrnlShmLayout layout;
    if (!LayOutKrnlShm(head, &layout) || static_cast<std::int64_t>(layout.Total) != head.TotalLen) return std::nullopt;
    const auto* ctrl = reinterpret_cast<const KrnlCtrl*>(krnl.address() + layout[KrnlTable::Ctrl]);
    NodeLook look;
    std::copy(std::begin(ctrl->KrnlPrgTbl), std::end(ctrl->KrnlPrgTbl), look.Programs.begin());
    look.KernelWasUp = ctrl->Sys.KrnlRunFlag != 0;
    look.CliBrokerOn = ctrl->Sys.ClientFlag == 1;
    const SegmentLook api(key, kApiShmId);
    // Without its API segment the node is being taken down.
    look.Stopping = api.address() == nullptr || reinterpret_cast<const ApiShmHead*>(api.address())->StopFlag != 0;
    return look;
}

bool ProgramRuns(const NodeLook& look, int slot) {
    return ProcessHasName(look.Programs[static_cast<std::size_t>(slot)].Pid, KrnlPrgName(slot));
}

// The client broker has no slot: its own segment records its pid, and goes
// with its process.
bool CliBrokerRuns() {
    const SegmentLook broker(Env().MsgDir, static_cast<char>(clibroker::kBrokerShmId));
    if (broker.address() == nullptr) return false;
    const auto& exit = *reinterpret_cast<const clibroker::ExitCtrlRecord*>(broker.address());
    return ProcessHasName(static_cast<pid_t>(exit.Pid), kCliBrokerName);
}

bool UpgradeUnderWay() {
    platform::NamedEvent mark;
    const std::string name = UpgradeMarkName(Env().IpcKeyPath.c_str());
    return !name.empty() && platform::NamedEvent::Open(name, &mark) == platform::IpcStatus::kOk;
}

// What of a node that is up is gone; empty when nothing.
std::string EndedProgram(const NodeLook& look) {
    if (!ProgramRuns(look, kKernelSlot)) return "the node's kernel has ended";
    if (!ProgramRuns(look, kMonitorSlot)) return "the node's monitor has ended";
    for (int slot = kFirstCompanionSlot; slot < kKrnlPrgSlots; ++slot)
        if (look.Programs[static_cast<std::size_t>(slot)].StartFlag != 0 && !ProgramRuns(look, slot))
            return std::string(KrnlPrgName(slot)) + " has ended";
    if (look.CliBrokerOn && !CliBrokerRuns()) return std::string(kCliBrokerName) + " has ended";
    return {};
}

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
    const auto look = LookAtNode();
    return look && ProgramRuns(*look, kKernelSlot) && ProgramRuns(*look, kMonitorSlot);
}

std::string NodeFailure() {
    const auto look = LookAtNode();
    std::string failure;
    if (!look) failure = "the node's objects are gone";
    else if (look->KernelWasUp && !look->Stopping) failure = EndedProgram(*look);
    // An upgrade stops and restarts the node under the agent's mark; once
    // the mark is gone the node is looked at again.
    if (!failure.empty() && UpgradeUnderWay()) return {};
    return failure;
}

std::string NodeKey() {
    if (!EnvChecked() && CheckEnv() != 0) return {};
    return Env().IpcKeyPath;
}

}  // namespace service
