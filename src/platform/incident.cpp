/*
 * Tracks an incident through one counter, where zero means none is open.
 */
#include "platform/incident.h"

namespace platform {

bool Incident::Occurred(Clock::time_point now) {
    if (count_++ == 0) first_ = now;
    last_ = now;
    return count_ == 1;
}

std::optional<Incident::Summary> Incident::Ended(Clock::time_point now) {
    if (count_ == 0 || now - last_ < quiet_) return std::nullopt;
    const Summary summary{count_, last_ - first_};
    // Both times may stay stale: the next Occurred overwrites them.
    count_ = 0;
    return summary;
}

long long IncidentSeconds(const Incident::Summary& summary) {
    const auto whole = std::chrono::ceil<std::chrono::seconds>(summary.lasted).count();
    // A lone failure lasts 0 and reports 1.
    return whole < 1 ? 1 : whole;
}

}  // namespace platform
