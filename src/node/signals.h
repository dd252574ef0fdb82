// Stop signals between a node's processes: named manual-reset events, one
// a signal and a process ("Global\<key>-SIG<n>-<pid>").
#pragma once

#include <string>

// Runs on the signal's listener thread and should only raise a flag that
// the program's main loop polls. The thread ends when the handler returns.
using SignalHandler = void (*)(int signal);

inline constexpr int kMaxSignals = 10;  // signals 0..9; 0 is the stop signal

// The event name of signal n of process pid under the node key (empty when
// it does not fit).
std::string SignalEventName(int n, int pid);

// Installs handler n and starts its listener thread, which waits for the
// signal once and then runs the handler with n. The signal's event exists
// when this returns, so a signal sent from then on is not lost. 0; -1 for n
// outside 0..9, a null handler, an event that cannot be created or a thread
// that cannot be started.
int T_SetSignal(int n, SignalHandler handler);

// Delivers signal n to process pid by setting its event. 0; -1 for n
// outside 0..9 or when the process does not listen for it.
int T_SendSignal(int n, int pid);
