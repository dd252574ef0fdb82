// How long a thread looks at a word before it sleeps, learnt from its last
// waits. A wake-up that came while spinning keeps the spin a little above
// what it took, unless it came later than the thread's limit (a spin that
// long costs more than the sleep it spares); a spin that ended in a sleep,
// or such a late one, halves it, down to none: the other side is slow or
// the machine is busy, and spinning would only take CPU from it. A thread
// that no longer spins tries a full spin again every few waits, to see
// whether the answers have become fast: a short one could never see that,
// as the other side answers fast only while both spin. No
// thread spins while the machine has no CPU to spare: every CPU busy, a spin
// only delays the thread that would answer.
//
// The clock is read once per run of looks, never between two looks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

class AdaptiveSpin {
public:
    static constexpr auto kLongest = std::chrono::microseconds(30);
    static constexpr auto kShortest = std::chrono::microseconds(2);
    static constexpr int kWaitsBetweenTries = 16;

    // Looks at `ready` until it returns true or this thread's spin time has
    // passed; true when it did (its result is the caller's).
    template <class Ready>
    bool Spin(Ready&& ready) {
        const std::chrono::nanoseconds budget = Budget();
        if (budget.count() == 0) return false;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            for (int look = 0; look < kLooksPerRun; ++look) {
                if (ready()) {
                    Came(std::chrono::steady_clock::now() - start);
                    return true;
                }
                Pause();
            }
            if (std::chrono::steady_clock::now() - start >= budget) break;
        }
        Missed();
        return false;
    }

    // A wake-up that comes later than `worth` after the spin began counts as
    // a miss: the spin cost more CPU than the sleep it spared. Unset, every
    // wake-up within the spin counts as caught.
    void LimitTo(std::chrono::nanoseconds worth) { worth_ = worth; }

    // This thread's spin time now (0: it does not spin on this wait).
    std::chrono::nanoseconds Budget();
    void Came(std::chrono::nanoseconds took);
    void Missed();

    // The state of the calling thread.
    static AdaptiveSpin& OfThread();

    // Whether a CPU stands idle: fewer threads runnable on the machine
    // (the caller among them) than CPUs this process may use. Looked up at most once a
    // millisecond per thread, as the look is a system call.
    static bool CpuToSpare();
    // Replaces that look (tests); nullptr restores it.
    static void SetCpuProbe(bool (*probe)());

    // One look's pause: lets the CPU's other thread run and saves power.
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

private:
    static constexpr int kLooksPerRun = 64;

    std::chrono::nanoseconds budget_ = kLongest;
    std::chrono::nanoseconds worth_ = std::chrono::nanoseconds::max();
    int idleWaits_ = 0;
};

}  // namespace platform
