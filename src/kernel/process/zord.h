// The kernel process zord: its start-up, its companions, the main loop, the
// timer step and the stop path. main (zord_main.cpp) runs them in order.
#pragma once

#include <chrono>
#include <cstdint>

// --- process-wide state ------------------------------------------------------

struct KernelTimerState {
    int32_t LastTick = 0;        // seconds; 0 before the first tick
    int32_t TickCount = 0;       // 0..599
    int32_t KrnlTimeIntval = 0;  // real seconds since the previous tick
};
KernelTimerState& KernelTimer();

// Set when a pass did a full batch of requests or handled packets, so that
// the next select does not sleep; the select step clears it.
int32_t& KrnlBusyFlag();

// --- start-up -----------------------------------------------------------------

// The option of argv[1]: "trace" starts the start command to create the
// node's objects, "T" puts an uploaded supervision agent in place. 0, or 1
// when the process must end with that code.
int ZordOption(const char* option);

// Result of ZordStarting that ends the process at once with exit code -1.
inline constexpr int kZordStartFatal = -2;
// The start-up sequence: 0, -1 (exit code 1) or kZordStartFatal.
int ZordStarting();
// Gives the receive-queue operations and the request handler the kernel's
// steps they call back (report, transaction file, busy flag).
void InstallKernelHooks();

// Starts the programs whose start flag the program table holds (slots 2 to
// 9) and the client broker when ClientFlag is 1, marks the kernel running
// and sets the start events. 0, or 1 when a program cannot be started.
int KrnlPrgStart();
// Sets the node's two start events where they exist.
void SignalStartEvents();

// --- running ------------------------------------------------------------------

// Runs until the stop flag is raised: 0, or 1 when the select step failed.
int ZordLoop();

// The timer step of every pass.
void DoTimer();

// The milliseconds from now until the timer's tick after state.LastTick is
// due (0 before the first tick or when it is due), at most a tick.
int MsUntilTick(const KernelTimerState& state, std::int32_t timeV, std::chrono::system_clock::time_point now);
// The longest the loop's wait may last when nothing wakes it.
int LoopWaitMs();

// What one timer step did.
enum class TimerOutcome { TimeError, ClockBack, NotDue, Tick, TickStoredCounters };
struct TimerSteps {
    void (*Monitors)();       // the per-tick monitors, in their order
    void (*StoreCounters)();  // every 600th tick
    void (*ClusterTimer)();   // with a cluster gateway
};
// The timer step over a given state, interval, gateway flag and steps (what
// DoTimer runs with the process's own).
TimerOutcome RunTimer(KernelTimerState& state, int32_t timeV, bool gateway, const TimerSteps& steps);

// --- stop ---------------------------------------------------------------------

// The stop path after the loop; 0.
int ZordStop();
