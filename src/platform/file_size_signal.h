// The file size limit (ulimit -f) must fail a write with EFBIG, which the
// writers answer as "no room", instead of killing the process with SIGXFSZ
// in the middle of a write.
#pragma once

namespace platform {

// Ignores SIGXFSZ unless the process set a handler of its own. Called by
// every program of a node at its start (CheckEnv).
void KeepWritesPastFileSizeLimit();

}  // namespace platform
