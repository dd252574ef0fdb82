// The kernel's clock, in the 32-bit seconds of its tables. One place reads
// the time for the timer, so that a test can replace it and drive the timer
// without waiting.
#pragma once

#include <cstdint>
#include <functional>

// The current time; false when it cannot be read.
using KernelClock = std::function<bool(int32_t* now)>;

bool KernelNow(int32_t* now);

// Replaces the clock (an empty one restores the system clock).
void SetKernelClock(KernelClock clock);
