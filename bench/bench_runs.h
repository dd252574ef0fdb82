// The benchmark's runs. Each fills the latencies of its round trips and
// returns false when something failed (reported on stderr).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {

// The floor of local IPC: ping-pong of `size`-byte messages over two POSIX
// message queues between `pairs` pairs of processes (the queues' set-up is
// not timed).
bool RunMqPingPong(int pairs, const RunLength& length, long size, Latencies& all, RunTime* time);

// The floor the node's design sets: a server that does no work and answers
// each request by waking its sleeping requester, with the node's own event
// set, wait and wake-up (the kernel's). `clients` requesters ask one at a
// time each, working paceUs between two requests (0: none);
// serverCpuNanos is the server's CPU time over the timed part.
bool RunWakeFloor(int clients, const RunLength& length, long paceUs, Latencies& all, RunTime* time,
                  std::int64_t& serverCpuNanos);

// Put and get of the same `size`-byte message through the node's queue, in
// `apps` logged-in applications at once (logins are not timed).
bool RunNodeRoundTrips(const std::string& queue, int apps, const RunLength& length, long size, Latencies& all,
                       RunTime* time);

// Getters that wait on a queue, each for a name nobody puts, asking again
// whenever their wait runs out, while the object lives (or until Stop).
class IdleGetters {
public:
    IdleGetters() = default;
    IdleGetters(const IdleGetters&) = delete;
    IdleGetters& operator=(const IdleGetters&) = delete;
    ~IdleGetters();
    // Returns once every getter is logged in and waiting; false when one failed.
    bool Start(const std::string& queue, int count);
    // False when a getter failed or was served.
    bool Stop();

private:
    void* shared_ = nullptr;
    std::vector<pid_t> pids_;
};

// `count` messages of `size` bytes named `name` put into the queue.
bool FillQueue(const std::string& queue, const std::string& name, long count, long size);
// Every message of the queue deleted.
bool ClearQueue(const std::string& queue);

// Puts a `size`-byte message and gets it back, selected by `name` (empty: a
// plain get, which takes the queue's oldest); only the gets are timed.
bool RunSelectiveGets(const std::string& queue, const std::string& name, const RunLength& length, long size,
                      Latencies& gets);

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

// Node to node: the putters run on the sending node, the getters on the
// receiving one. `count` messages of `size` bytes, shared among the putters,
// go to the send queue (with file, one file of `size` bytes each; a buffer
// message starts with its putter's sequence number; a putter that finds the
// queue full puts again a moment later, for up to 120 s); the getters take
// `count` from the receive queue. They give the wall-clock time (ns since
// the epoch) of the first put or of the last get, so that the two nodes'
// times compare.
bool RunPuts(const std::string& queue, int putters, long count, long long size, bool file,
             std::int64_t& firstPutNs);
bool RunGets(const std::string& queue, int getters, long count, bool file, std::int64_t& lastGetNs);
// One getter that also checks what one putter sent: messages not in their
// sequence go to misplaced, and those that still come after the last (sent
// twice) to extra.
bool RunOrderedGets(const std::string& queue, long count, std::int64_t& lastGetNs, long& misplaced, long& extra);

}  // namespace bench
