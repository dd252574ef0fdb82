// Outcomes of the named-object calls of the platform layer.
#pragma once

namespace platform {

enum class IpcStatus {
    kOk,
    kBadArgument,  // a name that does not fit, an empty name, a size of 0
    kExists,       // create: a live object of that name exists
    kNotFound,     // open: no live object of that name
    kMapFailed,    // the object exists but cannot be mapped
    kFailed,       // any other system failure (errno tells)
};

enum class WaitResult {
    kSignalled,
    kTimedOut,
    kFailed,
};

}  // namespace platform
