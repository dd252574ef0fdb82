// Whether the process of a login still runs, known without reading /proc on
// every request: the first look binds a process handle to the login (its
// process id and login time, checked once against the process's start
// time), later looks only ask that handle whether its process has ended.
//
// A loop that polls LoginEndsFd() beside its other descriptors and calls
// NoteLoginEnds() when it turns readable spares every later look its system
// call: the handles of all logins sit in one set, and a login is taken as
// alive until that set reports its end.
//
// Handles are descriptors, so they are kept within a budget drawn from the
// process's descriptor limit (a quarter of it, at most 512), and never in
// the last few descriptors below the limit: the rest stays for queues, lines
// and file copies. A handle is closed as soon as its process's end is seen;
// logins beyond the budget are looked at the slow way.
#pragma once

#include <cstddef>
#include <cstdint>

// True while the process pid of the login made at loginTime (seconds, 0:
// unknown) on registration slot `slot` runs; a process id that another
// process has taken since is not alive. Safe from any thread.
bool LoginAlive(int slot, std::int32_t pid, std::int32_t loginTime);

// The descriptor that turns readable when a watched login's process ends,
// or -1 (looks then ask each handle). Whoever asks for it takes on polling
// it before each batch of LoginAlive looks, and calling NoteLoginEnds when
// it is readable; it may change after a failure, so ask before each poll.
int LoginEndsFd();
// Takes in the ends that the descriptor reports.
void NoteLoginEnds();

// Process handles held now, and the most that may be held.
std::size_t LoginHandlesHeld();
std::size_t LoginHandleBudget();
