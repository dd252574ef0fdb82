/*
 * Chooses between running the broker and stopping one that already runs. The stop path prepares
 * the environment and the IPC layer, attaches the broker's shared memory, signals through the exit
 * control kept there and waits a limited time for the process to go. Its failures are reported
 * only as text: StopBroker returns 0 in every case, so a caller cannot tell the outcome from the
 * exit value.
 */
#include "clibroker/broker_command.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "clibroker/broker_shm.h"
#include "clibroker/cipc.h"
#include "clibroker/exit_ctrl.h"
#include "clibroker/main_task.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/descriptor_limit.h"

namespace clibroker {
namespace {

constexpr std::size_t kOptionValueMax = 19;
constexpr int kStopWaitSeconds = 30;

int StopFailed(const char* text) {
    std::fputs(text, stderr);
    return 0;
}

}  // namespace

// The last -c option wins, with its value attached or in the next argument: "-cstop" and "-c STOP"
// both match, while "-cstop -cx" leaves "x" and does not. A bare -c followed by another option
// clears the value.
bool IsStopCommand(std::span<const char* const> args) {
    std::string value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i] == nullptr ? "" : args[i];
        if (!arg.starts_with("-c")) continue;
        if (arg.size() > 2)
            value = arg.substr(2);
        else if (i + 1 < args.size() && args[i + 1] != nullptr && args[i + 1][0] != '-')
            value = args[i + 1];
        else
            value.clear();
    }
    value = value.substr(0, kOptionValueMax);
    return strcasecmp(value.c_str(), "stop") == 0;
}

namespace {

void TellAndWait() {
    // A null result is taken to mean that no broker is running.
    void* shm = cshm_attach(Env().MsgDir.c_str(), kBrokerShmId);
    if (shm == nullptr) {
        StopFailed("cannot attach share memory, maybe KeshCliBroker hasn't started\n");
        return;
    }
    ExitControl exit;
    if (exit.Open(static_cast<ExitCtrlRecord*>(shm), Env().MsgDir) != 0) {
        StopFailed("cannot open semaphore, maybe KeshCliBroker hasn't started\n");
        return;
    }
    exit.Tell();
    // Running out of time is only reported; the broker has been told and may still exit later.
    if (exit.WaitProcess(kStopWaitSeconds) != 0) {
        std::fputs("cannot stop KeshCliBroker now\n", stdout);
        std::fflush(stdout);
    }
}

}  // namespace

int StopBroker() {
    SetLogPrgId(kPrgCliBroker);
    if (CheckEnv() != 0 || cipc_init() != 0) return StopFailed("cannot stop KeshCliBroker\n");
    TellAndWait();
    // The layer's tables are emptied before the process's statics go.
    cipc_init();
    return 0;
}

int CliBrokerMain(std::span<const char* const> args) {
    platform::RaiseDescriptorLimit();
    if (IsStopCommand(args)) return StopBroker();
    return MainTask();
}

}  // namespace clibroker
