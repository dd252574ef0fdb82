// Repeated failures of one kind told as one incident: the first starts it
// and is logged in full, the rest are only counted, and once none has come
// for a quiet spell the incident ends with one summary. A flood of failures
// thus costs two log lines however long it lasts, and however it is paced.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

class Incident {
public:
    using Clock = std::chrono::steady_clock;
    struct Summary {
        long count;              // failures, the first included
        Clock::duration lasted;  // from the first to the last
    };

    explicit Incident(Clock::duration quiet) : quiet_(quiet) {}

    // Counts one failure; true when it starts an incident (log it then). A
    // failure before the end was asked for belongs to the open incident.
    bool Occurred(Clock::time_point now = Clock::now());
    // Ends an incident quiet for the spell: its summary, once. Nothing while
    // none is open or it is not yet quiet.
    std::optional<Summary> Ended(Clock::time_point now = Clock::now());
    bool open() const { return count_ > 0; }

private:
    Clock::duration quiet_;
    long count_ = 0;
    Clock::time_point first_{};
    Clock::time_point last_{};
};

// Seconds of a summary's length, rounded up so that a burst shows as 1.
long long IncidentSeconds(const Incident::Summary& summary);

}  // namespace platform
