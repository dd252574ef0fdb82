// What the service checks and runs on its node: the start command found by
// its absolute path, and the node's programs alive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// $ZORHOMEDIR/bin/zor when that is a program, else zor beside the running
// program; never searched on PATH. Empty when neither exists.
std::string ZorProgramPath();

// Runs zor with args and waits; its exit code, or -1 (logged with
// "zor service: cannot create process") when it cannot be started.
int RunZor(const std::vector<std::string>& args);

// True when this node's kernel and monitor run: their pids in the node's
// kernel program table are alive processes of those programs.
bool NodeProgramsRunning();

// What has failed of the running node, for the log; empty while it is
// whole. Failed: the node's objects are gone, or its kernel, its monitor or
// a companion its configuration turns on (the programs the kernel started,
// the client broker) has ended. A node that is starting, stopping, or
// stopped and restarted by an upgrade (the supervision agent's mark) has not
// failed.
std::string NodeFailure();

// The node key of the environment's configuration directory, empty when the
// node's environment is incomplete.
std::string NodeKey();

}  // namespace service
