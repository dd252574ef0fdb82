/*
 * Brings the broker process up step by step, blocks until the exit control reports the end, then
 * tears down what was built. MainTask prepares the environment and the error log, puts a Broker on
 * its stack and hands it to Run, which fills it in dependency order. The log area, control records
 * and task handles share one memory segment, addressed by offsets from LayOutBrokerShm. Client
 * threads reach the controls and settings through TaskShared, whose pointers lead into that
 * Broker. An early return from Run leaves the partial set-up to the Broker destructor, so failed
 * and orderly runs end along the same path.
 */
#include "clibroker/main_task.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "clibroker/blob.h"
#include "clibroker/broker_setting.h"
#include "clibroker/broker_shm.h"
#include "clibroker/cipc.h"
#include "clibroker/client_task.h"
#include "clibroker/clilog.h"
#include "clibroker/exit_ctrl.h"
#include "clibroker/jms_conf.h"
#include "clibroker/jms_conf_files.h"
#include "clibroker/jms_session.h"
#include "clibroker/listen_ctrl.h"
#include "clibroker/node_values.h"
#include "config/clibroker_schema.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "platform/tcp_stream.h"

namespace clibroker {
namespace {

constexpr int kCliErrStart = 2041;
constexpr int kCliErrListen = 2031;
constexpr int kCliErrWaitOver = 2043;
constexpr int kCliErrNode = 2221;
constexpr int kMinDeadTime = 120;
constexpr int kMinBacklog = 10;
constexpr int kPollSetSize = 2048;
constexpr auto kTaskEndWait = std::chrono::seconds(5);

// std::exit does not unwind the stack, so ~Broker does not run; Run calls this only before any
// Broker member is set up. With logged false the text goes to stderr alone, as needed before
// CliErrLog_Name has run.
[[noreturn]] void Fatal(const char* text, bool logged) {
    std::fputs(text, stderr);
    if (logged) {
        CliErrHere(kCliErrNode);
        CliErrLog("%s", text);
    }
    std::exit(1);
}

int Failed(int code, const char* text) {
    CliErrHere(code);
    CliErrLog("%s", text);
    return -1;
}

// A slot of -1 counts as ended, the same value Run fills in before the threads start. The load is
// atomic because the slots are polled while tasks run.
bool AllTasksEnded(std::span<const std::int32_t> handles) {
    return std::all_of(handles.begin(), handles.end(),
                       [](const std::int32_t& h) { return std::atomic_ref(const_cast<std::int32_t&>(h)).load() == -1; });
}

// The running broker's parts; the teardown releases what was set up.
struct Broker {
    ExitControl exit;
    ListenControl listen;
    platform::TcpSocket listener;
    BrokerSetting setting;
    // Holds pointers to the sibling members above, so the Broker must stay at one address while
    // tasks run.
    TaskShared shared;
    std::vector<std::thread> tasks;
    // Set only once JmsConf_Init has succeeded, so the destructor closes nothing that was not
    // opened.
    bool jmsConf = false;

    ~Broker() {
        // No threads exist when start-up failed before StartTasks, and there is then nothing to
        // tell or wait for.
        if (!tasks.empty()) {
            exit.Tell();
            const auto deadline = std::chrono::steady_clock::now() + kTaskEndWait;
            while (!AllTasksEnded(shared.taskHandles) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // A task still busy after the wait cannot be stopped from
            // outside: the process ends, and its objects with it.
            if (!AllTasksEnded(shared.taskHandles)) {
                Failed(kCliErrWaitOver, "WaitOver: tasks still running; KeshCliBroker ends them with the process");
                // _Exit skips static destructors and atexit handlers, which would otherwise run
                // beneath threads that are still working.
                std::_Exit(0);
            }
            // Destroying a joinable std::thread calls std::terminate, so each one is joined
            // although its slot already reads -1.
            for (std::thread& t : tasks) t.join();
        }
        // Comes after the joins, because tasks use the listen control and the listening descriptor
        // through TaskShared.
        listen.DestroyAll();
        listener.Close();
        JmsKernel_Detach();
        if (jmsConf) JmsConf_Close();
        exit.Close();
        // The layer's tables (BrokerShm among them) are emptied before the
        // process's statics go.
        cipc_init();
    }
};


// Starts ids 0 to taskNum - 1, and none for zero or less. When a thread cannot be created, those
// already running stay in b.tasks and the destructor ends them.
int StartTasks(Broker& b, int taskNum) {
    for (int id = 0; id < taskNum; ++id) {
        try {
            // The id is captured by value because the loop goes on changing it; shared is captured
            // by reference and must be filled before this call.
            b.tasks.emplace_back([&shared = b.shared, id] { ClientTask(shared, id); });
        } catch (const std::system_error&) {
            CliErrHere(2001);
            CliErrLog("ctask_create(ClientTask, %d) failed\n", id);
            return Failed(kCliErrStart, "ClientTask_CreateAll failed");
        }
    }
    return 0;
}

// The tasks get their time to end in the teardown.
void WaitOver(Broker& b) {
    if (b.exit.Wait() != 0) Failed(kCliErrWaitOver, "WaitOver: ExitCtrl_Wait failed");
}

int Run(Broker& b) {
    if (cipc_init() != 0) return Failed(kCliErrStart, "cipc_init failed");
    // Done while no task thread exists, since changing the environment is not thread-safe against
    // other threads reading it.
    unsetenv("TMP");
    NodeValues node;
    const int attached = ReadNodeValues(&node);
    if (attached == -1) Fatal("cannot connect to zor, maybe zor hasn't been started correctly\n", true);
    if (attached != 0) Fatal("login to zor, but share memory is null. KeshCliBroker stopped\n", true);
    Blob_SetNodeName(node.localNodeName.c_str());

    CliBrokerSystem& sys = *CfgCliBrokerSystem();
    if (AdjustBrokerSystem(sys, node) != 0) return -1;
    if (!LoadBrokerSetting(Env().ConfDir, &b.setting)) return Failed(kCliErrStart, "SocketListen_Init failed");

    // The size is needed before the segment is laid out; the configuration itself is placed there
    // by JmsConf_Init further down.
    const std::int64_t jmsSize = JmsConf_GetSize();
    if (jmsSize < 0) return Failed(kCliErrStart, "JmsConf_Init failed");
    const BrokerShmLayout layout = LayOutBrokerShm(sys.TaskNum, static_cast<std::size_t>(jmsSize));
    const std::string& keyPath = Env().MsgDir;
    auto* shm = static_cast<char*>(cshm_create(keyPath.c_str(), kBrokerShmId, layout.total));
    if (shm == nullptr) {
        CliErrHere(kCliErrStart);
        CliErrLog("cshm_create(path=%s, id=%d size=%d failed", keyPath.c_str(), kBrokerShmId, static_cast<int>(layout.total));
        return -1;
    }
    if (CliLog_Init(shm + layout.logArea, sys.TaskNum, sys.DebugLevel, sys.DebugMode) != 0)
        return Failed(kCliErrStart, "LOG Initialize failed");
    if (JmsConf_Init(shm + layout.jmsConf, jmsSize) != 0) return Failed(kCliErrStart, "JmsConf_Init failed");
    b.jmsConf = true;
    if (ConsumerRegistry_Init(keyPath) != 0) return Failed(kCliErrStart, "MsgConsumReg_Init failed");
    if (JmsKernel_Attach() != 0) return Failed(kCliErrStart, "cannot attach to zor for the client sessions");
    RegisterJmsAgent({node.timeV, Env().SndFilesDir, Env().RcvFilesDir});
    if (b.exit.Init(reinterpret_cast<ExitCtrlRecord*>(shm + layout.exitCtrl), keyPath, static_cast<std::uint32_t>(getpid())) != 0)
        return Failed(kCliErrStart, "MainTask: cannot initialize exitctrl");

    b.listener = platform::ListenTcp(b.setting.listenAddress, sys.ListenPort, ListenBacklog(sys));
    if (!b.listener.open()) {
        CliErrHere(kCliErrListen);
        CliErrLog("csock_tcplisten failed");
        return Failed(kCliErrStart, "SocketListen_Init failed");
    }
    CliErrHere(0);
    CliErrLog("=============KeshCliBroker Listen Prepared===========");
    CliErrHere(0);
    CliErrLog("KeshCliBroker check socket, FD_SETSIZE=%d", kPollSetSize);
    // Only a warning: start-up goes on with the address as configured.
    if (!platform::IsLoopbackAddress(b.setting.listenAddress) && b.setting.allowPeers.empty()) {
        CliErrHere(kCliErrStart);
        CliErrLog("KeshCliBroker listens on %s with no AllowPeers: any client that reaches it is served",
                  b.setting.listenAddress.c_str());
    }

    auto* records = reinterpret_cast<SockListenCtrlRecord*>(shm + layout.listenCtrl);
    // A negative TaskNum becomes 0 here; cast directly to size_t it would turn into a huge count.
    const auto taskCount = static_cast<std::size_t>(std::max(sys.TaskNum, 0));
    if (b.listen.InitAll({records, taskCount}, keyPath, sys.ClientsValve) != 0)
        return Failed(kCliErrStart, "SockListenCtrl_InitAll failed");
    CliErrHere(0);
    CliErrLog("=========KeshCliBroker MainTask[%x] started=========", static_cast<unsigned>(gettid()));

    const std::span<std::int32_t> handles(reinterpret_cast<std::int32_t*>(shm + layout.taskHandles), taskCount);
    // Must precede StartTasks, or it would overwrite what running tasks have stored in their
    // slots.
    std::fill(handles.begin(), handles.end(), -1);
    b.shared = TaskShared{&b.exit, &b.listen, b.listener.fd(), &b.setting, sys.BlockSize, sys.SessionPerTaskNum,
                          sys.DeadTime, sys.DebugLevel, sys.DebugMode, sys.LogSize, handles};
    if (StartTasks(b, sys.TaskNum) != 0) return -1;
    AnnounceProgramUp(kUpTagCliBroker);
    WaitOver(b);
    return 0;
}

}  // namespace

// Changes the record in place and must run once per load, as a second call would multiply
// BlockSize again. BlockSize comes in units of 1024 bytes: 64 becomes 65536. The upper limit is
// 2097150, which gives 2147481600 bytes and leaves 2047 below INT_MAX, room for a packet head on
// top. A DeadTime of 30 becomes 120. LogSize and ListenPort are already changed when the range
// check fails.
int AdjustBrokerSystem(CliBrokerSystem& sys, const NodeValues& node) {
    sys.LogSize = node.logSize;
    sys.ListenPort = node.listenPort + 1;
    if (sys.BlockSize <= 0 || sys.BlockSize > INT_MAX / 1024 - 1) return Failed(kCliErrStart, "BlockSize out of range");
    sys.BlockSize *= 1024;
    sys.DeadTime = std::max(sys.DeadTime, kMinDeadTime);
    return 0;
}

int ListenBacklog(const CliBrokerSystem& sys) { return std::max(sys.ListenQueueNum, kMinBacklog); }

int MainTask() {
    SetLogPrgId(kPrgCliBroker);
    if (CheckEnv() != 0) Fatal("enviroment is not right, maybe has't install Pelmorix\n", false);
    CliErrLog_Name(JoinPath(Env().LogDir, "KeshCliBroker.sys").c_str());
    if (JmsConf_Load() != 0) {
        CliErrHere(kCliErrStart);
        CliErrLog("MainTask: cannot load jms configure");
        std::exit(1);
    }
    int result = -1;
    {
        // The inner block ends the Broker's life before the final log line, so "stopped" is
        // written after the teardown is complete.
        Broker broker;
        result = Run(broker);
    }
    CliErrHere(0);
    CliErrLog("KeshCliBroker stopped (%d)", result);
    return result;
}

}  // namespace clibroker
