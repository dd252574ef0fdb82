/*
 * Starts a pause in polling when an accept failed for want of descriptors or kernel memory, and
 * counts every failure towards the incident.
 */
#include "platform/accept_pause.h"

#include <cerrno>

namespace platform {

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

AcceptPause::Failure AcceptPause::Failed(int err, Clock::time_point now) {
    const bool shortage = OutOfDescriptors(err);
    if (shortage) until_ = now + kPause;
    return {incident_.Occurred(now), shortage};
}

}  // namespace platform
