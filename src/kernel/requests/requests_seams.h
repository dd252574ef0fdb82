// Steps of kernel parts that the requests and the transaction ends call but
// that are built later: the send slots and the send counters, the next-hop
// lookup (reports and event messages: kernel/report/report.h). Each does the
// minimal local thing for now; the part that owns it replaces the body here
// with the real one.
#pragma once

#include <cstdint>

#include "kernel/report/report.h"

// Send slots: suspends a priority of a window and asks for its reset.
void SetPriorityRst(int sndWinIdx, int priorityIdx);
// Send counters: sets the reset word of a queue's priority and writes it to
// the counters file (kernel/link/snd_persist). 0 or -1.
int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value);


// Next hop (kernel/link/route): 0 when the node is adjacent and its line
// registered or under test (*row its ANP row), -1 adjacent without such a
// line, -2 not adjacent.
int GetAdjNodeByName(const char* name, int* row);
