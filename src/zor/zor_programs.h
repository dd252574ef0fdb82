// The node's programs as the start/stop command sees them: where they are,
// whether a process a table names is still the one it names, ending one.
#pragma once

#include <cstdint>
#include <string>

// The command line of a program in $ZORHOMEDIR/bin with its arguments (the
// path quoted, blanks in it are kept); empty when the path cannot be quoted.
std::string ProgramCommand(const char* program, const char* arguments = nullptr);

// True while the process runs and started no later than since (the time a
// table row recorded for it; 0 when the row has none).
bool RowProcessAlive(int pid, std::int32_t since);

// True when the row's process still runs (RowProcessAlive) and under our
// own user: only such a process is ever ended. For any other the row is
// only forgotten.
bool SameRowProcess(int pid, std::int32_t since);

// Ends the row's process when SameRowProcess holds, then waits (up to 2 s)
// until it has ended, so that its handles on the node's objects are gone.
// True when the process is gone (also when it already was); false when it
// is another user's or could not be ended.
bool EndRowProcess(int pid, std::int32_t since);

// Sleeps that many milliseconds.
void SleepMs(int ms);
