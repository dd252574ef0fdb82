// One rule for a write of a node's file that fails: the cause is the errno
// of the first write that failed, and a clean-up after it never replaces
// that cause. No room (ENOSPC, EDQUOT, EFBIG: a full, thin, copy-on-write or
// quota-bound disk, or the file size limit) may pass: the receive path
// answers it as recoverable, so the sender keeps the message and tries
// again. Any other failure is the file-write error.
#pragma once

#include <cerrno>

#include "node/env.h"
#include "node/err_codes.h"

constexpr bool NoRoomNow(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The error-log code for a write that failed with err.
constexpr int WriteFailCode(int err) { return NoRoomNow(err) ? kErrNoRoom : kErrFileWrite; }

// Keeps the error-log code and errno of a failure across the clean-up that
// follows it, whatever the clean-up's own writes set.
class KeptFailure {
public:
    KeptFailure() : code_(LastCode()), err_(errno) {}
    ~KeptFailure() {
        SetLastCode(code_);
        errno = err_;
    }
    KeptFailure(const KeptFailure&) = delete;
    KeptFailure& operator=(const KeptFailure&) = delete;

private:
    int code_;
    int err_;
};
