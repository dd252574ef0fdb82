/*
 * Answers time queries from one process-wide clock function, falling back to the system's time()
 * whenever that function is empty, as it is at start.
 */
#include "kernel/process/kernel_clock.h"

#include <ctime>
#include <utility>

namespace {

KernelClock g_clock;

bool SystemNow(int32_t* now) {
    const std::time_t t = std::time(nullptr);
    if (t == static_cast<std::time_t>(-1)) return false;
    *now = static_cast<int32_t>(t);
    return true;
}

}  // namespace

bool KernelNow(int32_t* now) {
    if (now == nullptr) return false;
    return g_clock ? g_clock(now) : SystemNow(now);
}

void SetKernelClock(KernelClock clock) { g_clock = std::move(clock); }
