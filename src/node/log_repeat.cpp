/*
 * Limits consecutive equal keys per time window and hands the count of withheld ones to the line
 * that opens the next window.
 */
#include "node/log_repeat.h"

RepeatGate::Verdict RepeatGate::Pass(std::string_view key, Clock::time_point now) {
    if (key == last_ && now - windowStart_ < kWindow) {
        if (written_ < kWrittenPerWindow) {
            ++written_;
            return {true, 0};
        }
        // Of 25 equal keys in one window, 20 pass and held_ reaches 5.
        ++held_;
        return {false, 0};
    }
    const std::uint64_t held = held_;
    held_ = 0;
    if (key != last_) last_.assign(key);
    windowStart_ = now;
    written_ = 1;
    return {true, held};
}

std::string HeldNote(std::uint64_t held) {
    return "(the line before repeated " + std::to_string(held) + " more times, not written)";
}
