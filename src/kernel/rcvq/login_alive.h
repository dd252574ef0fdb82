// Whether the process of a login still runs, known without reading /proc on
// every request: the first look binds a process handle to the login (its
// process id and login time, checked once against the process's start
// time), later looks only ask that handle whether its process has ended.
//
// A loop that polls LoginEndsFd() beside its other descriptors and calls
// NoteLoginEnds() when it turns readable spares every later look its system
// call: the handles of all logins sit in one epoll set, and a login is taken
// as alive until that set reports its end.
#pragma once

#include <cstdint>

// True while the process pid of the login made at loginTime (seconds, 0:
// unknown) on registration slot `slot` runs; a process id that another
// process has taken since is not alive. Safe from any thread.
bool LoginAlive(int slot, std::int32_t pid, std::int32_t loginTime);

// The descriptor that turns readable when a watched login's process ends,
// or -1. Whoever asks for it takes on polling it before each batch of
// LoginAlive looks, and calling NoteLoginEnds when it is readable.
int LoginEndsFd();
// Takes in the ends that the descriptor reports.
void NoteLoginEnds();
