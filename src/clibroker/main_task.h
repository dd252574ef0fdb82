// The broker's main thread: start-up in order (environment, logs,
// configuration, the node's values, BrokerShm and its parts, the listening
// socket, the listen permission, the tasks), then a wait for the exit
// semaphore and the teardown.
#pragma once

#include "clibroker/node_values.h"
#include "config/clibroker_records.h"

namespace clibroker {

// The loaded record as the tasks use it: the node's log size, the broker's
// port ListenPort + 1, BlockSize in bytes, DeadTime at least 120 s. 0, or -1
// (logged) for a block size that does not fit in bytes.
int AdjustBrokerSystem(CliBrokerSystem& sys, const NodeValues& node);
// The listening socket's backlog: ListenQueueNum, at least 10.
int ListenBacklog(const CliBrokerSystem& sys);

// 0 after an orderly stop, -1 when start-up fails once the error log is
// named; failures before that end the process with code 1.
int MainTask();

}  // namespace clibroker
