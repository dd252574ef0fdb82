// A listener out of descriptors. An accept that fails for want of one
// leaves the connection queued and the listen socket readable, so polling
// it again at once turns the loop without end; the listener stops polling it
// for a moment instead, and keeps serving the connections it has, which is
// how descriptors come back. One it closes ends the pause at once.
//
// Its failures are told per incident: the first one, then one summary once
// the listener has gone a while without a failure.
#pragma once

#include <chrono>
#include <optional>

#include "platform/incident.h"

namespace platform {

// EMFILE, ENFILE and the kernel's own shortages (ENOBUFS, ENOMEM).
bool OutOfDescriptors(int err);

class AcceptPause {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPause{500};
    // Longer than the pause, so that paced failures stay one incident.
    static constexpr std::chrono::seconds kQuiet{5};

    struct Failure {
        bool log;       // the first failure of an incident: log it
        bool shortage;  // out of descriptors: the pause began
    };

    // Whether the listen socket may be polled now.
    bool Listening(Clock::time_point now = Clock::now()) const { return now >= until_; }
    // After an accept failed with err (not EAGAIN or EINTR).
    Failure Failed(int err, Clock::time_point now = Clock::now());
    // A descriptor was given back: the next pass may accept again.
    void Released() { until_ = {}; }
    // The summary of an incident that has ended, once (see Incident).
    std::optional<Incident::Summary> Ended(Clock::time_point now = Clock::now()) { return incident_.Ended(now); }

private:
    Clock::time_point until_{};
    Incident incident_{kQuiet};
};

}  // namespace platform
