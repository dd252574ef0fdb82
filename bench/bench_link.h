// Node-to-node runs of zorbench and the loopback TCP stream they are set
// beside. They measure; they assert nothing.
#pragma once

#include <string>

#include "bench_util.h"

namespace bench {

// Bytes per second of one TCP stream over 127.0.0.1 between two processes,
// in 64 KiB writes (length.count of them, or for length.time) until the
// reader has read them all; -1 when it failed.
double RunTcpStream(const RunLength& length);

// Node to node, one message at a time: the putter puts `count` 8-byte
// messages carrying the wall-clock time of their put, `gapUs` apart, so that
// each crosses an idle line; the getter on the other node takes them and
// keeps how long each took, first one first.
bool RunStampedPuts(const std::string& queue, long count, long gapUs);
bool RunStampedGets(const std::string& queue, long count, Latencies& all);

}  // namespace bench
