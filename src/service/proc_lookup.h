// Finding processes by program name over /proc, case-insensitively, as the
// service checks the node's programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace service {

// The file name of the program a process runs ("zord"), empty when the
// process is gone; a process whose executable link cannot be read (another
// user's) gives its short command name.
std::string ProcessName(pid_t pid);

// True when the live process pid runs a program of that name.
bool ProcessHasName(pid_t pid, std::string_view name);

// The full path of the running program, empty when unreadable.
std::string OwnProgramPath();

// True when any live process runs a program of that name.
bool ProcessIsRunning(std::string_view name);

}  // namespace service
