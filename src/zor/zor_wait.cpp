/*
 * Waits for an event in slices of at most one second and asks between them whether the program
 * expected to set it still runs, so that its death ends the wait early.
 */
#include "zor/zor_wait.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int kCheckEveryMs = 1000;

}  // namespace

int WaitWhileAlive(platform::NamedEvent& event, const std::function<bool()>& alive, int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int step = kCheckEveryMs;
        if (limitMs >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start).count();
            if (spent >= limitMs) return -1;
            // The last slice is cut to the time left: a limit of 2500 ms gives about 1000, 1000
            // and 500.
            step = static_cast<int>(std::min<long long>(step, limitMs - spent));
        }
        if (event.WaitFor(std::chrono::milliseconds(step)) == platform::WaitResult::kSignalled) return 0;
        if (!alive()) {
            // It may have set the event just before it ended.
            return event.WaitFor(std::chrono::milliseconds(0)) == platform::WaitResult::kSignalled ? 0 : -1;
        }
    }
}
