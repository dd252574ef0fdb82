// What the service checks and runs on its node: the start command found by
// its absolute path, and the node's kernel and monitor alive.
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

// True when the node's kernel has died: the node's objects are there, its
// kernel had come up and no stop has begun, but the kernel's process is gone
// (killed: its started flag stays set). A node that is starting, stopping or
// restarted by an upgrade has not died.
bool NodeKernelDied();

// The node key of the environment's configuration directory, empty when the
// node's environment is incomplete.
std::string NodeKey();

}  // namespace service
