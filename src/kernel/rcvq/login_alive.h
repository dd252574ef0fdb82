// Whether the process of a login still runs, known without reading /proc on
// every request: the first look binds a process handle to the login (its
// process id and login time, checked once against the process's start
// time), later looks only ask that handle whether its process has ended.
#pragma once

#include <cstdint>

// True while the process pid of the login made at loginTime (seconds, 0:
// unknown) on registration slot `slot` runs; a process id that another
// process has taken since is not alive. Safe from any thread.
bool LoginAlive(int slot, std::int32_t pid, std::int32_t loginTime);
