#include "platform/adaptive_spin.h"

#include <algorithm>

namespace platform {

std::chrono::nanoseconds AdaptiveSpin::Budget() {
    if (budget_.count() > 0) return budget_;
    if (++idleWaits_ < kWaitsBetweenTries) return std::chrono::nanoseconds(0);
    idleWaits_ = 0;
    return kShortest;
}

void AdaptiveSpin::Came(std::chrono::nanoseconds took) {
    budget_ = std::clamp<std::chrono::nanoseconds>(2 * took + kShortest, kShortest, kLongest);
}

void AdaptiveSpin::Missed() {
    budget_ /= 2;
    if (budget_ < kShortest) budget_ = std::chrono::nanoseconds(0);
}

AdaptiveSpin& AdaptiveSpin::OfThread() {
    thread_local AdaptiveSpin spin;
    return spin;
}

}  // namespace platform
