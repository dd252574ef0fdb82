// The broker's main thread: start-up in order (environment, logs,
// configuration, the node's values, BrokerShm and its parts, the listening
// socket, the listen permission, the tasks), then a wait for the exit
// semaphore and the teardown.
#pragma once

namespace clibroker {

// 0 after an orderly stop, -1 when start-up fails once the error log is
// named; failures before that end the process with code 1.
int MainTask();

}  // namespace clibroker
