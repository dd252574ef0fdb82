// Starting the node's programs and telling whether a process still runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

// Starts a program from a command line, split by the Windows rules and run
// without a shell, detached from the caller (own session, standard streams
// on /dev/null, none of the caller's descriptors) and reaped when it ends.
// A program name without "/" is looked for beside the running executable,
// then in PATH. Returns its process id; 0 when it cannot be started (errno
// tells why; the caller logs it).
int Start_Process(const char* commandLine);
// The same for arguments already split (argv[0] names the program): each
// element reaches the program as one argument, so parameters taken from a
// table need no quoting.
int Start_Process(std::span<const std::string> argv);

// 0 while a process with that id runs, -1 otherwise: ids of 0 and below are
// never alive and a zombie has ended. With the start time a row records
// (a ProcessStamp, 0 for none), a process started later than that is
// another one that reused the id.
int Check_Process(int pid, int32_t startTime = 0);

// Now, as the start and login times of the node's tables record it: seconds
// on the clock Check_Process reads process starts on. It counts from the
// machine's boot and never steps, so a wall clock set forward or back does
// not make the node's running programs look like strangers.
int32_t ProcessStamp();

// The wall-clock time of a ProcessStamp, for display; 0 for none (0).
std::time_t StampWallTime(int32_t stamp);
