#include "bench_util.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>

namespace bench {
namespace {

// Moves all of size bytes with read or write, whichever io is; false on
// failure or end of file.
template <class Io, class Byte>
bool Transfer(Io io, int fd, Byte* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = io(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    return Transfer(::write, fd, static_cast<const char*>(data), size);
}

bool ReadAll(int fd, void* data, std::size_t size) { return Transfer(::read, fd, static_cast<char*>(data), size); }

double At(const Latencies& sorted, double p) {
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[at]) / 1000.0;
}

}  // namespace

Summary Summarize(Latencies all) {
    Summary s;
    s.count = all.size();
    if (all.empty()) return s;
    std::sort(all.begin(), all.end());
    s.p50Us = At(all, 0.50);
    s.p99Us = At(all, 0.99);
    s.meanUs = static_cast<double>(std::accumulate(all.begin(), all.end(), std::int64_t{0})) /
               static_cast<double>(all.size()) / 1000.0;
    const auto over = all.end() - std::upper_bound(all.begin(), all.end(), std::int64_t{1000000});
    s.over1msShare = static_cast<double>(over) / static_cast<double>(all.size());
    return s;
}

namespace {

// The start line in memory shared with the children forked after it.
struct Line {
    std::atomic<int> ready{0};
    std::atomic<int> open{0};
    std::atomic<std::int64_t> lastEnd{0};  // steady clock, nanoseconds
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void PollBriefly() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

// Whether a child has ended (left to be reaped as it is).
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

}  // namespace

bool RunChildren(int processes, const std::function<bool(int, Latencies&, const StartLine&)>& body,
                 Latencies& all, RunTime* time) {
    struct Child {
        pid_t pid;
        int fd;
    };
    void* shared = mmap(nullptr, sizeof(Line), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    Line* line = new (shared) Line;
    std::vector<Child> children;
    const pid_t parent = getpid();
    std::fflush(nullptr);
    bool ok = true;
    for (int i = 0; i < processes && ok; ++i) {
        int fds[2];
        if (pipe(fds) != 0) {
            ok = false;
            break;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            ok = false;
            break;
        }
        if (pid == 0) {
            close(fds[0]);
            bool arrived = false;
            const StartLine start = [&] {
                if (arrived) return;
                arrived = true;
                line->ready.fetch_add(1);
                // Waits for the parent, and leaves when it is gone.
                while (line->open.load() == 0) {
                    if (getppid() != parent) _exit(1);
                    PollBriefly();
                }
            };
            Latencies mine;
            const bool good = body(i, mine, start);
            std::int64_t end = SteadyNanos();
            for (std::int64_t seen = line->lastEnd.load(); seen < end && !line->lastEnd.compare_exchange_weak(seen, end);) {
            }
            if (!arrived) line->ready.fetch_add(1);
            const std::uint64_t n = mine.size();
            const bool sent = WriteAll(fds[1], &n, sizeof n) && WriteAll(fds[1], mine.data(), n * sizeof mine[0]);
            _exit(good && sent ? 0 : 1);
        }
        close(fds[1]);
        children.push_back({pid, fds[0]});
    }
    // Every child stands ready (or has ended) before the clock starts; one
    // that could not be started, or that died before the line, opens it at
    // once (the run has failed). The children are looked at once a
    // millisecond: a look is a system call each.
    constexpr int kPollsBetweenLooks = 20;
    for (int poll = 1; ok && line->ready.load() < processes; ++poll) {
        if (poll % kPollsBetweenLooks == 0 &&
            std::any_of(children.begin(), children.end(), [](const Child& c) { return Ended(c.pid); }))
            break;
        PollBriefly();
    }
    if (time != nullptr && time->atStart) time->atStart();
    const std::int64_t start = SteadyNanos();
    line->open.store(1);
    for (const Child& c : children) {
        std::uint64_t n = 0;
        if (ReadAll(c.fd, &n, sizeof n) && n < (std::uint64_t{1} << 32)) {
            Latencies part(n);
            if (ReadAll(c.fd, part.data(), n * sizeof part[0]))
                all.insert(all.end(), part.begin(), part.end());
            else
                ok = false;
        } else {
            ok = false;
        }
        close(c.fd);
        int status = 0;
        waitpid(c.pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (time != nullptr) time->nanos = std::max<std::int64_t>(line->lastEnd.load() - start, 1);
    munmap(shared, sizeof(Line));
    return ok;
}

namespace {

// The sum of read(thread's directory) over every thread of the process now
// running (work a thread hands to another counts); -1 when none could be
// read. A thread that ended meanwhile has no files any more: read answers -1.
template <class Read>
std::int64_t SumOverThreads(pid_t pid, Read&& read) {
    if (pid <= 0) return -1;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    std::int64_t total = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::int64_t value = read(task.path());
        if (value < 0) continue;
        total += value;
        any = true;
    }
    return any ? total : -1;
}

}  // namespace

std::int64_t ProcessCpuNanos(pid_t pid) {
    return SumOverThreads(pid, [](const std::filesystem::path& task) {
        std::ifstream in(task / "schedstat");
        long long onCpu = -1;
        return in >> onCpu ? static_cast<std::int64_t>(onCpu) : std::int64_t{-1};
    });
}

std::int64_t ProcessSystemNanos(pid_t pid) {
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return -1;
    const std::int64_t ticks = SumOverThreads(pid, [](const std::filesystem::path& task) {
        std::ifstream in(task / "stat");
        std::string line;
        if (!std::getline(in, line)) return std::int64_t{-1};
        // The name in parentheses may hold spaces: the fields count from
        // its closing one. stime is the 15th field, the 13th after it.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) return std::int64_t{-1};
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        for (int k = 0; k < 12 && fields >> field; ++k) {
        }
        long long stime = -1;
        return fields >> stime && stime >= 0 ? static_cast<std::int64_t>(stime) : std::int64_t{-1};
    });
    return ticks < 0 ? -1 : ticks * (1000000000LL / ticksPerSecond);
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double oneMinute = -1;
    if (!(in >> oneMinute)) return -1;
    return oneMinute;
}

void PrintResult(const std::string& label, double perSecond, const Summary& s, const std::string& extra) {
    // A run that timed nothing has no latencies: its keys stay empty.
    char latencies[160] = "p50= p99= mean= over1ms=";
    if (s.count > 0)
        std::snprintf(latencies, sizeof latencies, "p50=%.1f p99=%.1f mean=%.1f over1ms=%.2f", s.p50Us, s.p99Us,
                      s.meanUs, s.over1msShare * 100.0);
    std::printf("RESULT %s rate=%.0f %s n=%zu load=%.2f%s%s\n", label.c_str(), perSecond, latencies, s.count,
                LoadAverage(), extra.empty() ? "" : " ", extra.c_str());
    std::fflush(stdout);
}

}  // namespace bench
