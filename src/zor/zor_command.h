// The start/stop command zor: its command line, start, stop and abort.
#pragma once

// Waits that tests may shorten; the program uses the defaults.
struct ZorTimings {
    int Start0WaitMs = 30000;   // for the monitor's START0
    int CompanionWaitMs = 30000;  // for each companion's up event
};

// Runs the command; the result is the process's exit code: 0, or -1 for a
// bad environment or command line, a failed start, stop or abort.
int ZorMain(int argc, char** argv);
int ZorMainWith(int argc, char** argv, const ZorTimings& timings);
