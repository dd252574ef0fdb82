// Countdown timers of the per-tick monitors.
#pragma once

#include <cstdint>

// A positive timer drops by the tick's length, not below 0; 0 and negative
// values (-1: timer off) stay as they are.
constexpr void DecRemTime(std::int32_t& timer, std::int32_t elapsed) {
    if (timer <= 0) return;
    timer = elapsed >= timer ? 0 : timer - (elapsed > 0 ? elapsed : 0);
}
