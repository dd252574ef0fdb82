// What the benchmark's runs share: latency summaries, child processes that
// hand their latencies back over a pipe, and the kernel's CPU time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Latencies = std::vector<std::int64_t>;  // nanoseconds

inline std::int64_t NanosSince(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count();
}

// How long a loop of a run goes on: `count` times, or, with a time, until
// that much has passed since the start line (a time-bounded run: on a
// shared machine a fixed count ends at a moment nobody chose).
struct RunLength {
    long count = 0;
    std::chrono::nanoseconds time{0};
    bool More(long done, Clock::time_point start) const {
        return time.count() > 0 ? Clock::now() - start < time : done < count;
    }
    std::size_t Expected() const { return time.count() > 0 ? 1024 : static_cast<std::size_t>(count); }
};

struct Summary {
    std::size_t count = 0;
    double p50Us = 0;
    double p99Us = 0;
    double meanUs = 0;
    double over1msShare = 0;  // 0..1
};
Summary Summarize(Latencies all);

// The timed part of a run of children: it starts once every child stands
// ready at the start line (attached, logged in: a start-up is no round
// trip), where atStart is called, and ends when the last child's loop ends.
struct RunTime {
    std::function<void()> atStart;
    std::int64_t nanos = 0;
};

// Called by a child's body when it is ready to start: returns once every
// child is.
using StartLine = std::function<void()>;

// Runs body(index, latencies, start line) in `processes` forked children at
// once; each child's latencies come back in order of the children. A body
// that never reaches the start line is counted ready when it ends. False
// when a child failed (its body returned false or it died).
bool RunChildren(int processes, const std::function<bool(int, Latencies&, const StartLine&)>& body,
                 Latencies& all, RunTime* time = nullptr);

// CPU time the process's threads now running have used so far, in
// nanoseconds; -1 when it cannot be read.
std::int64_t ProcessCpuNanos(pid_t pid);
// The part of it spent in the operating system, from the threads' tick
// counts (a tick is 10 ms: a run of a second reads it to about 1 %); -1
// when it cannot be read.
std::int64_t ProcessSystemNanos(pid_t pid);

// The machine's load average over the last minute; -1 when unknown.
double LoadAverage();

// One result line: "RESULT <label> key=value ...", read by scripts/bench.sh;
// it carries the load average at its end.
void PrintResult(const std::string& label, double perSecond, const Summary& s, const std::string& extra = {});

}  // namespace bench
