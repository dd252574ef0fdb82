// The one place where the kernel's loop sleeps: a poll over the line sockets
// and the request wake-up that every writer of a request sets. A request is
// taken at once; the loop sleeps no longer than the caller's time-out, which
// keeps its timer running. (The record layouts are those of a kernel that
// polled its request queue every pass; only the sleep changed.)
#pragma once

#include <poll.h>

#include <chrono>
#include <span>

// Sleeps until a socket of `sockets` is ready, a request is written to QOUT,
// or timeoutMs passes; 0 only looks. Before a sleep it looks again and
// again for up to spinFor, and then calls beforeSleep (when given): work
// it did ends the wait at once, with no events. The sockets' revents are
// filled. The number of sockets with events, or -1 when poll fails.
int WaitForWork(std::span<pollfd> sockets, int timeoutMs, std::chrono::microseconds spinFor,
                bool (*beforeSleep)() = nullptr);

// Ends the wait at once, from any thread (the stop listener's).
void WakeWaitForWork();
