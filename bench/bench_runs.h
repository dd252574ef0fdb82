// The benchmark's runs. Each fills the latencies of its round trips and
// returns false when something failed (reported on stderr).
#pragma once

#include <cstdint>
#include <string>

#include "bench_util.h"

namespace bench {

// The floor: ping-pong of `size`-byte messages over two POSIX message
// queues between `pairs` pairs of processes, `count` round trips each (the
// queues' set-up is not timed).
bool RunMqPingPong(int pairs, long count, long size, Latencies& all, RunTime* time);

// Put and get of the same `size`-byte message through the node's queue, in
// `apps` logged-in applications at once (logins are not timed).
bool RunNodeRoundTrips(const std::string& queue, int apps, long count, long size, Latencies& all, RunTime* time);

// `count` cycles of a login and its logout in a process attached by nothing
// else, so each cycle attaches the process to the node and detaches it.
bool RunLoginCycles(long count, Latencies& cycles);

// Gets of the ends of a deep queue: the first and the last kDeepEnds.
inline constexpr long kDeepEnds = 1000;

// `depth` messages of `size` bytes put into the queue by one application,
// then got back from the head, each get timed (a queue shallower than
// 2 * kDeepEnds is filled and emptied as often as that takes).
bool RunDeepQueue(const std::string& queue, long depth, long size, Latencies& gets);

// `count` file messages of `bytes` bytes put (copied) and got back through
// the queue; the put+get times go to moves, and the round trips of a small
// message made meanwhile by another application to small.
bool RunFileMoves(const std::string& queue, long count, long long bytes, Latencies& moves, Latencies& small);

// Node to node: the putter runs on the sending node, the getter on the
// receiving one. `count` messages of `size` bytes go to the send queue (with
// file, one file of `size` bytes each); the getter takes `count` from the
// receive queue. Each gives the wall-clock time (ns since the epoch) of its
// first put or its last get, so that the two processes' times compare.
bool RunPuts(const std::string& queue, long count, long long size, bool file, std::int64_t& firstPutNs);
bool RunGets(const std::string& queue, long count, bool file, std::int64_t& lastGetNs);

}  // namespace bench
