/*
 * Runs the supervision agent from start-up to exit. SuperviseMain sets up logging, lets
 * ZorSupervise attach to the node, load the setting and listen, then repeats Agent_DoSelectSock
 * until an exit code is set or a stop is asked for. The node may be detached by then, so code
 * after start-up checks View().Attached or calls DetachFromNode, which does nothing when detached.
 */
#include "supervise/agent_process.h"

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"
#include "platform/descriptor_limit.h"
#include "platform/tcp_stream.h"
#include "supervise/agent_node.h"
#include "supervise/agent_server.h"

namespace {

constexpr int kStartTraceLevel = 4;
constexpr int kAgentPortOffset = 2;

int Fail(const char* text) {
    ErrHere(-1);
    WriteSysLog("%s", text);
    return -1;
}

}  // namespace

int ZorSupervise() {
    SetLogPrgId(kPrgSupervise);
    if (CheckEnv() != 0) return Fail("ZorSupervise: CheckEnv error");
    KrnlPrgInit();
    // The one failure that does not end start-up: it is logged, Fail's result is dropped and the
    // agent goes on.
    if (KrnlPrgStopSetup() != 0) Fail("ZorSupervise: stop listener not started");
    if (zoinit(kAttachReadWrite) != 0) return Fail("ZorSupervise: zo_init error");
    // Refers into the node's shared memory, so it is valid only after zoinit has succeeded and
    // until the node is detached.
    const System& sys = View().Krnl.Ctrl->Sys;
    SetDbgMode(sys.DebugMode);
    SetDbgLevel(sys.DebugLevel);
    AgentState& agent = Agent();
    if (!LoadAgentSetting(Env().ConfDir, &agent.Setting)) return Fail("ZorSupervise: setting error");
    // The agent listens two above the node's own port, for example on 7002 when ListenPort is
    // 7000.
    if (init_listen_sock(sys.ListenPort + kAgentPortOffset) != 0) return Fail("ZorSupervise: init_listen_sock error");
    KrnlPrgRegister();
    LogHere('I', 0);
    WriteSysLog("zorsupervise start OK!");
    return 0;
}

int SuperviseMain() {
    SetLogPrgId(kPrgSupervise);
    platform::RaiseDescriptorLimit();
    // Full tracing at level 4 holds until ZorSupervise has attached and can take over the node's
    // own debug settings.
    SetDbgMode(kDbgAll);
    SetDbgLevel(kStartTraceLevel);
    if (ZorSupervise() != 0) {
        DetachFromNode();
        return 1;
    }
    AgentState& agent = Agent();
    // A stop request is not obeyed while an upload holds UpgradeSlot, so the upload is not cut
    // off; an exit code of 0 or more ends the loop in either case.
    while (agent.ExitCode < 0 && (agent.UpgradeSlot >= 0 || KrnlPrgStopFlag() == 0)) {
        if (Agent_DoSelectSock() < 0) {
            ErrHere(-1);
            WriteSysLog("%s:DoSelectSock error.", View().Attached ? View().Krnl.Ctrl->Sys.LocalNodeName : "");
            DetachFromNode();
            return 1;
        }
    }
    Agent_CloseAllSocket();
    DetachFromNode();
    LogHere('I', 0);
    WriteSysLog("zorsupervise end");
    return agent.ExitCode < 0 ? 0 : agent.ExitCode;
}
