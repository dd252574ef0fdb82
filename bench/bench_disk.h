// The write floor of a persistent put: what the system calls a kernel must
// make to keep one message cost by themselves.
#pragma once

#include <string>

#include "bench_util.h"

namespace bench {

// Writes, in the directory dir, a message of `bytes` as a persistent queue
// keeps it (its 1 KiB units with their links, in one write) and then its
// descriptor record, length.count times or for length.time, cycling through
// files as large as a queue of 60,000 units. cpuNanos is this process's CPU
// over the writes; -1 when a write failed.
long RunWriteFloor(const std::string& dir, long bytes, const RunLength& length, std::int64_t& cpuNanos);

}  // namespace bench
