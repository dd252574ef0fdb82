#include "platform/accept_pause.h"

#include <cerrno>

namespace platform {

bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

bool AcceptPause::Failed(int err, Clock::time_point now) {
    if (!OutOfDescriptors(err)) return false;
    until_ = now + kPause;
    return true;
}

}  // namespace platform
