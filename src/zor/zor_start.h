// Starting a node: create its objects, start the monitor and the kernel,
// and wait until both say they are up.
#pragma once

#include <cstdint>

#include "zor/zor_command.h"
#include "zor/zor_options.h"

// The programs a start has started itself.
struct StartedPrograms {
    int MonitorPid = 0;
    std::int32_t MonitorStart = 0;
    int KernelPid = 0;
    std::int32_t KernelStart = 0;
};

// The command "start" (and -n): 0, or -1 after a failed start, which leaves
// neither a program it started nor an object of the node behind.
int NodeStart(const ZorOptions& options, const ZorTimings& timings);

// Creates START0, starts zormoni and then zord and waits for START0 (set by
// the monitor once attached). 0, or -1 (logged) with the programs it
// started in *started for the caller to end.
int StartKernel(int startMode, const ZorTimings& timings, StartedPrograms* started);
