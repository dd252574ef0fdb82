// A listener out of descriptors. An accept that fails for want of one
// leaves the connection queued and the listen socket readable, so polling
// it again at once turns the loop without end; the listener stops polling it
// for a moment instead, and keeps serving the connections it has, which is
// how descriptors come back.
#pragma once

#include <chrono>

namespace platform {

// EMFILE, ENFILE and the kernel's own shortages (ENOBUFS, ENOMEM).
bool OutOfDescriptors(int err);

class AcceptPause {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPause{500};

    // Whether the listen socket may be polled now.
    bool Listening(Clock::time_point now = Clock::now()) const { return now >= until_; }
    // After a failed accept: true (the pause begins) when err is a shortage
    // of descriptors.
    bool Failed(int err, Clock::time_point now = Clock::now());

private:
    Clock::time_point until_{};
};

}  // namespace platform
