// Steps of the send side that the requests and the transaction ends call,
// declared here so that the requests see only what they use: a send
// window's priority reset (requests_seams.cpp), the send counters
// (kernel/link/snd_persist.cpp) and the next-hop lookup
// (kernel/link/route.cpp); reports and event messages are
// kernel/report/report.h's.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/report/report.h"

// Send slots: suspends a priority of a window and asks for its reset.
void SetPriorityRst(int sndWinIdx, int priorityIdx);
// Send slots: the messages of a priority being sent that no slot carries
// (a start found more of them than the window has slots), in list order.
std::vector<int> UnslottedSendingMsgs(int sndWinIdx, int priorityIdx);
// Send counters: sets the reset word of a queue's priority and writes it to
// the counters file (kernel/link/snd_persist). 0 or -1.
int SetResetRcvStatusFlag(int sndQIdx, int priorityIdx, std::int32_t value);


// Next hop (kernel/link/route): 0 when the node is adjacent and its line
// registered or under test (*row its ANP row), -1 adjacent without such a
// line, -2 not adjacent.
int GetAdjNodeByName(const char* name, int* row);
