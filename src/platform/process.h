// Processes: starting a program from a command line, liveness, termination.
//
// A program is never started through a shell. It gets its own session,
// standard streams on /dev/null, no descriptor of the starter and default
// signal dispositions; the starter reaps it, so it never stays a zombie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments by the Windows rules (those of
// CommandLineToArgvW): the program name ends at the closing quote or the
// first blank and takes no escapes; after it, blanks separate arguments,
// quotes group, 2n backslashes before a quote give n backslashes and a
// grouping quote, 2n+1 give n backslashes and a literal quote, backslashes
// elsewhere are literal, and a third consecutive quote is a literal quote.
// Leading blanks are skipped. An empty line gives no arguments.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Finds the file that a program name names: a name with a "/" as it stands;
// otherwise the directory of the running executable first, then the absolute
// directories of PATH (the current directory is never searched). Empty when
// no executable regular file is found.
std::string FindProgram(std::string_view name);

// Starts the program of a command line. Returns its process id, or -1 with
// errno set when the line is empty (EINVAL), the program is not found
// (ENOENT), is found but cannot be run (EACCES), or its exec fails (the exec
// failure itself is reported, not a process that dies).
// The started process is reaped by the starter once it ends.
pid_t StartProcess(std::string_view commandLine);

// The same for arguments already split: args[0] names the program (found as
// FindProgram does) and becomes its argv[0]; every other element reaches the
// program as one argument, whatever blanks or quotes it holds.
pid_t StartProcessArgv(std::span<const std::string> args);

// Starts the program of args as StartProcessArgv does and waits until it
// ends: its exit code, 128 + signal when a signal ended it, or -1 with errno
// set when it could not be started.
int RunProcessAndWait(std::span<const std::string> args);

// True while a process with that id exists and has not ended: ids of 0 and
// below are never alive and a zombie counts as ended. A process of another
// user counts as alive.
bool ProcessAlive(pid_t pid);

// True once nothing of the process runs any more: no process has the id, or
// only its zombie is left. A process killed turns zombie before its other
// threads have ended, and the handles they share close with the last one.
bool ProcessGone(pid_t pid);

// The start time of a process in seconds since the machine booted, or -1
// when it does not exist or the time cannot be read. Precise to about a
// second: a row that records a start time tells pid reuse with a second's
// slack. The boot clock never steps, so a wall clock set forward (a time
// server's correction) does not make a running process look younger than
// the row that recorded it.
int64_t ProcessStartTime(pid_t pid);

// Now in whole seconds since the machine booted: the clock of
// ProcessStartTime.
int64_t BootClockSeconds();

// True when the process exists and runs under the caller's effective user:
// a pid taken from a shared table is only ended when it is one of ours.
bool ProcessOfOwnUser(pid_t pid);

// Ends a process at once (SIGKILL). 0, or -1 with errno set.
int KillProcess(pid_t pid);

}  // namespace platform
