// Repeated log lines: a line that repeats the one before it (same place and
// text) is written a few times, then only counted until the window that
// began with it ends or another line comes, so a fault that repeats as fast
// as a loop turns cannot fill a disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class RepeatGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWrittenPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{10};

    struct Verdict {
        bool write;            // write this line
        std::uint64_t held;    // lines held back before it, to be noted first
    };
    // key names the line without its time stamp.
    Verdict Pass(std::string_view key, Clock::time_point now);

private:
    std::string last_;
    Clock::time_point windowStart_{};
    int written_ = 0;
    std::uint64_t held_ = 0;
};

// The note written before a line when repeats were held back.
std::string HeldNote(std::uint64_t held);
