/*
 * Decides how long a thread may spin before it sleeps. Budget gives the time for one wait, and
 * Spin hands the outcome back through Came or Missed, which set the budget for the next. A wait
 * with no budget reports nothing back, so within Spin a budget of zero rises again only through
 * the periodic full try.
 */
#include "platform/adaptive_spin.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<bool (*)()> g_probe{nullptr};

// Threads runnable on the machine now: the first number of the fourth
// field of /proc/loadavg ("running/total"). 0 when it cannot be read: the
// spin then follows its own learning alone.
int RunnableThreads() {
    // Opened once and kept; pread from offset 0 gets fresh figures and shares no file position
    // between threads.
    static const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* field = text;  // "0.52 0.58 0.59 3/250 1234"
    for (int k = 0; k < 3 && field != nullptr; ++k) {
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
    }
    return field != nullptr ? std::atoi(field) : 0;
}

// The CPUs this process may run on.
long UsableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return sysconf(_SC_NPROCESSORS_ONLN);
}

bool LookForIdleCpu() {
    static const long cpus = UsableCpus();
    const int runnable = RunnableThreads();
    return cpus < 1 || runnable < cpus;
}

}  // namespace

bool AdaptiveSpin::CpuToSpare() {
    if (const auto probe = g_probe.load(std::memory_order_relaxed)) return probe();
    thread_local std::chrono::steady_clock::time_point next{};
    thread_local bool spare = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) {
        next = now + std::chrono::milliseconds(1);
        spare = LookForIdleCpu();
    }
    return spare;
}

void AdaptiveSpin::SetCpuProbe(bool (*probe)()) { g_probe.store(probe, std::memory_order_relaxed); }

std::chrono::nanoseconds AdaptiveSpin::Budget() {
    if (budget_.count() > 0) return CpuToSpare() ? budget_ : std::chrono::nanoseconds(0);
    if (++idleWaits_ < kWaitsBetweenTries) return std::chrono::nanoseconds(0);
    // Reset even when no CPU is spare, so a try refused here waits another sixteen calls.
    idleWaits_ = 0;
    return CpuToSpare() ? kLongest : std::chrono::nanoseconds(0);
}

void AdaptiveSpin::Came(std::chrono::nanoseconds took) {
    if (took > worth_) {
        Missed();
        return;
    }
    // An answer after 5 us gives 12 us; one after 20 us would give 42 and is cut to 30.
    budget_ = std::clamp<std::chrono::nanoseconds>(2 * took + kShortest, kShortest, kLongest);
}

void AdaptiveSpin::Missed() {
    // From 30 us, misses give 15, 7.5 and 3.75; the fourth falls below kShortest and ends the
    // spinning.
    budget_ /= 2;
    if (budget_ < kShortest) budget_ = std::chrono::nanoseconds(0);
}

AdaptiveSpin& AdaptiveSpin::OfThread() {
    thread_local AdaptiveSpin spin;
    return spin;
}

}  // namespace platform
