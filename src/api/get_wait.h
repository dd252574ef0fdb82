// How long a get waits for its answer on QIN. The kernel answers every get,
// at the latest when the get's own wait has run out at one of its timer
// ticks; an answer that does not come means the kernel is gone.
#pragma once

#include "node/bqs_records.h"

// Seconds the API waits for the answer of a get with that timeout: the
// timeout, two timer ticks and some slack; -1 (no limit) for a get that
// waits without limit.
int GetAnswerBound(int timeout, int timeV);

// True when the kernel's program-table slot names no running process.
bool KernelGone();

// Waits for the answer to a get request. 0 with *answer; 1 when none came
// within the bound or the kernel is gone; -1 when QIN could not be read.
int AwaitGetAnswer(const APP_QUE& request, int timeout, int timeV, APP_QUE* answer);
