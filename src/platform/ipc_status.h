// Outcomes of the named-object calls of the platform layer. A call that
// fails leaves errno at its cause (ENOSPC for a full /dev/shm, EACCES for an
// object of a user one may not reach, EWOULDBLOCK for kBusy), so the caller
// can log it.
#pragma once

namespace platform {

enum class IpcStatus {
    kOk,
    kBadArgument,  // a name that does not fit, an empty name, a size of 0
    kExists,       // create: a live object of that name exists
    kNotFound,     // open: no live object of that name
    kMapFailed,    // the object exists but cannot be mapped
    kBusy,         // another process kept the object's lock past the bounded wait
    kFailed,       // any other system failure (errno tells)
};

enum class WaitResult {
    kSignalled,
    kTimedOut,
    kFailed,
};

}  // namespace platform
