// The broker's task threads. Each task owns its connections for their whole
// life; one cycle (at most 10 ms of waiting) takes or passes the listen
// permission, accepts or reads what is readable, resumes pending sends and
// replies, closes connections idle past their dead time and retries pending
// calls. A task that ends for any reason stops the whole broker.
#pragma once

#include <cstdint>
#include <span>

#include "clibroker/broker_setting.h"
#include "clibroker/exit_ctrl.h"
#include "clibroker/listen_ctrl.h"

namespace clibroker {

// Error-log codes of the tasks.
inline constexpr int kCliErrTaskStart = 2042;
inline constexpr int kCliErrListenAccess = 2101;
inline constexpr int kCliErrNoPair = 2102;
inline constexpr int kCliErrTask = 2104;
inline constexpr int kCliErrAccept = 2105;
inline constexpr int kCliErrSelect = 2106;

// What every task shares, set up by the main task before the threads start.
struct TaskShared {
    ExitControl* exit = nullptr;
    ListenControl* listen = nullptr;
    int listenSocket = -1;
    const BrokerSetting* setting = nullptr;
    int blockSize = 0;          // bytes
    int sessionsPerTask = 0;
    int deadTime = 0;           // seconds
    int debugLevel = 0;
    int debugMode = 0;
    int logSizeLimit = 0;
    std::span<std::int32_t> taskHandles;  // the thread id of each running task, -1 none
};

// The thread body of task taskId; -1 when it ends.
int ClientTask(const TaskShared& shared, int taskId);

}  // namespace clibroker
