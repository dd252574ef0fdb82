// Sessions whose connection closed while the kernel still owed them a get's
// answer: their rows are given back only once that answer has been read (or
// the longest kernel wait has passed), so that it can reach no later login
// of the same row.
#pragma once

#include <cstdint>
#include <functional>

#include "clibroker/executor.h"

namespace clibroker {

// Looks once for the answer of the stamp: an executor getter result.
using DrainPoll = std::function<int(ZorExecutorRecord* rec, std::uint32_t* stamp)>;

// Takes the session over; a thread of its own polls it and then closes it
// (rolling back and logging out).
void DrainThenClose(const ZorExecutorRecord& rec, std::uint32_t stamp, DrainPoll poll);

// Sessions still waiting (tests).
int DrainingSessions();

}  // namespace clibroker
