// zorbench: measures a running node beside floors measured on the same
// machine, and prints one RESULT line per run for scripts/bench.sh and
// scripts/bench_link.sh, which run each several times and print the tables.
// With -t <ms> a run's loops go on for that long instead of -n times.
//
//   zorbench mq   [-p <pairs>] [-n <round trips each> | -t <ms>] [-s <bytes>]
//       POSIX message-queue ping-pong: the floor of local IPC.
//   zorbench wake [-p <clients>] [-n <requests each> | -t <ms>] [-g <us>]
//       a server that does no work and wakes its sleeping requester with
//       the node's own events: the floor of the node's design; cpu= is the
//       server's CPU per request. With -g each client works that long
//       between its requests, as an application does between its calls.
//   zorbench rt   [-q <queue>] [-p <applications>] [-n <round trips each> | -t <ms>] [-s <bytes>]
//                 [-k <kernel pid>] [-w <waiting getters>]
//       put+get round trips of logged-in applications (logins not timed);
//       with -k, the kernel's CPU time per request (two per round trip);
//       with -w, that many getters wait meanwhile for names nobody puts.
//   zorbench sel  [-q <queue>] [-m <name>] [-n <gets> | -t <ms>] [-s <bytes>] [-k <kernel pid>]
//       a put and a get of it, the get selecting by the name (without -m a
//       plain get, which takes the oldest); the gets are timed.
//   zorbench fill [-q <queue>] [-m <name>] [-n <messages>] [-s <bytes>]
//   zorbench clear [-q <queue>]
//       fills a queue ahead of a run; deletes every message of a queue.
//   zorbench file [-q <queue>] [-n <files>] [-s <bytes>] [-k <kernel pid>]
//       file messages copied through the node, with the round trips of a
//       small message made meanwhile by another application.
//   zorbench deep [-q <queue>] [-n <messages waiting>] [-s <bytes>]
//       gets from a queue that many messages wait in, after 1000 puts and
//       gets that warm the getter up: the mean and the median of the first
//       and of the last 1000 gets.
//   zorbench login [-n <cycles>]
//       login and logout cycles of a process attached by nothing else: each
//       attaches to the node and detaches again.
//   zorbench put  [-q <send queue>] [-p <putters>] [-n <messages>] [-s <bytes>] [-f 1] [-k <kernel pid>]
//   zorbench get  [-q <receive queue>] [-p <getters>] [-n <messages>] [-f 1] [-c 1]
//       node to node: put on the sending node, get on the receiving one
//       (-f 1: file messages); each prints the wall-clock time of its first
//       put or last get, from which the scripts take the transfer's time.
//       put -k: the kernel's CPU per put, and the part of it in system calls.
//       get -c 1 (one getter, one putter):
//       counts the messages out of their order and those that came twice.
//   zorbench stampput [-q <send queue>] [-n <messages>] [-g <gap us>]
//   zorbench stampget [-q <receive queue>] [-n <messages>]
//       node to node, one message at a time across an idle line: the
//       getter prints the first message's time and the others' latencies.
//   zorbench tcp  [-n <64 KiB writes> | -t <ms>]
//       one loopback TCP stream: the floor of a line.
//   zorbench disk [-s <bytes>] [-n <messages> | -t <ms>]
//       a message's units and its descriptor written as a persistent queue
//       keeps them, in $ZORMSGDIR: the write floor of a persistent put;
//       cpu= is the CPU per message.
//
// The node is the one of the environment, as for any application. The
// benchmark measures; it asserts nothing.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>

#include "api/zorapi.h"
#include "bench_disk.h"
#include "bench_link.h"
#include "bench_runs.h"
#include "platform/help_option.h"

namespace {

struct Options {
    std::string mode;
    std::string queue = "LOCALQ";
    long processes = 1;
    long count = 2000;
    long long size = 1024;
    long kernelPid = 0;
    long gapUs = 5000;
    bool gapGiven = false;
    long timeMs = 0;
    long waiters = 0;
    std::string name;
    bool file = false;
    bool check = false;

    bench::RunLength Length() const { return {count, std::chrono::milliseconds(timeMs)}; }
};

bool ParseNumber(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.mode = argv[1];
    const std::string_view modes[] = {"mq",   "wake",  "rt",  "sel", "fill",     "clear",    "file",
                                      "deep", "login", "put", "get", "stampput", "stampget", "tcp", "disk"};
    if (std::find(std::begin(modes), std::end(modes), o.mode) == std::end(modes)) return false;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[i + 1];
        long long n = 0;
        if (flag == "-q" && std::strlen(value) > 0 && std::strlen(value) < sizeof(ZORMSG_INFO::QueName)) {
            o.queue = value;
        } else if (flag == "-p" && ParseNumber(value, 1, 64, n)) {
            o.processes = static_cast<long>(n);
        } else if (flag == "-n" && ParseNumber(value, 1, 10000000, n)) {
            o.count = static_cast<long>(n);
        } else if (flag == "-s" && ParseNumber(value, 0, 1LL << 40, n)) {
            o.size = n;
        } else if (flag == "-k" && ParseNumber(value, 1, 1LL << 31, n)) {
            o.kernelPid = static_cast<long>(n);
        } else if (flag == "-g" && ParseNumber(value, 0, 10000000, n)) {
            o.gapUs = static_cast<long>(n);
            o.gapGiven = true;
        } else if (flag == "-f" && ParseNumber(value, 0, 1, n)) {
            o.file = n == 1;
        } else if (flag == "-c" && ParseNumber(value, 0, 1, n)) {
            o.check = n == 1;
        } else if (flag == "-t" && ParseNumber(value, 1, 3600000, n)) {
            o.timeMs = static_cast<long>(n);
        } else if (flag == "-w" && ParseNumber(value, 0, 1000, n)) {
            o.waiters = static_cast<long>(n);
        } else if (flag == "-m" && std::strlen(value) > 0 && std::strlen(value) < sizeof(ZORMSG_INFO::MsgName)) {
            o.name = value;
        } else {
            return false;
        }
    }
    // Buffer messages fit a node's message length; file messages any file.
    return o.mode == "file" || o.mode == "tcp" || o.mode == "disk" || o.file || o.size <= 1024 * 1024;
}

// CPU per request in microseconds, as a RESULT field.
std::string CpuField(const char* key, std::int64_t nanos, std::size_t requests) {
    if (nanos < 0 || requests == 0) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s=%.2f", key, static_cast<double>(nanos) / 1000.0 / static_cast<double>(requests));
    return text;
}

// The kernel's CPU per request since before, as a RESULT field.
std::string KernelCpu(long pid, std::int64_t before, std::size_t requests) {
    const std::int64_t after = bench::ProcessCpuNanos(static_cast<pid_t>(pid));
    return CpuField("kcpu", before < 0 || after < 0 ? -1 : after - before, requests);
}

double MeanUs(bench::Latencies::const_iterator from, bench::Latencies::const_iterator to) {
    if (from == to) return 0;
    return static_cast<double>(std::accumulate(from, to, std::int64_t{0})) / 1000.0 /
           static_cast<double>(to - from);
}

// The median of a run of latencies, in us: unlike the mean, not moved by the
// few that waited for a sleeping process to be woken.
double MedianUs(bench::Latencies::const_iterator from, bench::Latencies::const_iterator to) {
    if (from == to) return 0;
    bench::Latencies part(from, to);
    const auto middle = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
    std::nth_element(part.begin(), middle, part.end());
    return static_cast<double>(*middle) / 1000.0;
}

double PerSecond(std::size_t n, bench::Clock::time_point begin) {
    return static_cast<double>(n) / (static_cast<double>(bench::NanosSince(begin)) / 1e9);
}

double PerTimed(std::size_t n, const bench::RunTime& time) {
    return static_cast<double>(n) / (static_cast<double>(time.nanos) / 1e9);
}

}  // namespace

constexpr const char* kUsage =
    "Usage: %s mq|wake|rt|sel|fill|clear|file|deep|login|put|get|stampput|stampget|tcp|disk [-q <queue>]\n"
    "       [-p <processes>] [-n <count>] [-t <ms>] [-s <bytes>] [-k <kernel pid>] [-w <waiting getters>]\n"
    "       [-m <message name>] [-f 1] [-c 1] [-g <gap us>]\n"
    "       %s -h|--help\n";

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) {
        std::printf(kUsage, argv[0], argv[0]);
        return 0;
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, kUsage, argv[0], argv[0]);
        return 2;
    }
    const auto begin = bench::Clock::now();
    const int processes = static_cast<int>(o.processes);
    bench::Latencies all;
    if (o.mode == "mq") {
        bench::RunTime time;
        if (!bench::RunMqPingPong(processes, o.Length(), static_cast<long>(o.size), all, &time)) return 1;
        bench::PrintResult("mq/" + std::to_string(processes), PerTimed(all.size(), time), bench::Summarize(all));
    } else if (o.mode == "wake") {
        bench::RunTime time;
        std::int64_t serverCpu = -1;
        if (!bench::RunWakeFloor(processes, o.Length(), o.gapGiven ? o.gapUs : 0, all, &time, serverCpu)) return 1;
        bench::PrintResult("wake/" + std::to_string(processes), PerTimed(all.size(), time), bench::Summarize(all),
                           CpuField("cpu", serverCpu, all.size()));
    } else if (o.mode == "rt") {
        bench::IdleGetters waiting;
        if (o.waiters > 0 && !waiting.Start(o.queue, static_cast<int>(o.waiters))) {
            std::fprintf(stderr, "zorbench: the waiting getters did not start\n");
            return 1;
        }
        // The kernel's CPU over the timed part only: logins are not requests.
        std::int64_t cpuAtStart = -1;
        bench::RunTime time{[&] { cpuAtStart = bench::ProcessCpuNanos(static_cast<pid_t>(o.kernelPid)); }};
        if (!bench::RunNodeRoundTrips(o.queue, processes, o.Length(), static_cast<long>(o.size), all, &time))
            return 1;
        const std::string kcpu = KernelCpu(o.kernelPid, cpuAtStart, all.size() * 2);
        if (!waiting.Stop()) {
            std::fprintf(stderr, "zorbench: a waiting getter failed\n");
            return 1;
        }
        bench::PrintResult(o.queue + "/" + std::to_string(processes), PerTimed(all.size(), time),
                           bench::Summarize(all), kcpu);
    } else if (o.mode == "sel") {
        const std::int64_t cpuAtStart = bench::ProcessCpuNanos(static_cast<pid_t>(o.kernelPid));
        if (!bench::RunSelectiveGets(o.queue, o.name, o.Length(), static_cast<long>(o.size), all)) return 1;
        bench::PrintResult("sel/" + o.queue, PerSecond(all.size(), begin), bench::Summarize(all),
                           KernelCpu(o.kernelPid, cpuAtStart, all.size() * 2));
    } else if (o.mode == "fill") {
        if (!bench::FillQueue(o.queue, o.name.empty() ? "zorbench-fill" : o.name, o.count, static_cast<long>(o.size)))
            return 1;
    } else if (o.mode == "clear") {
        if (!bench::ClearQueue(o.queue)) return 1;
    } else if (o.mode == "deep") {
        if (!bench::RunDeepQueue(o.queue, o.count, static_cast<long>(o.size), all)) return 1;
        const auto ends = static_cast<std::ptrdiff_t>(std::min<std::size_t>(bench::kDeepEnds, all.size()));
        char extra[128];
        std::snprintf(extra, sizeof extra, "first=%.1f last=%.1f first50=%.1f last50=%.1f",
                      MeanUs(all.begin(), all.begin() + ends), MeanUs(all.end() - ends, all.end()),
                      MedianUs(all.begin(), all.begin() + ends), MedianUs(all.end() - ends, all.end()));
        bench::PrintResult("deep" + std::to_string(o.count) + "/" + o.queue, PerSecond(all.size(), begin),
                           bench::Summarize(all), extra);
    } else if (o.mode == "login") {
        if (!bench::RunLoginCycles(o.count, all)) return 1;
        bench::PrintResult("login", PerSecond(all.size(), begin), bench::Summarize(all));
    } else if (o.mode == "put") {
        std::int64_t at = 0;
        const auto kernel = static_cast<pid_t>(o.kernelPid);
        const std::int64_t cpuAtStart = bench::ProcessCpuNanos(kernel);
        const std::int64_t sysAtStart = bench::ProcessSystemNanos(kernel);
        if (!bench::RunPuts(o.queue, processes, o.count, o.size, o.file, at)) return 1;
        const auto puts = static_cast<std::size_t>(o.count);
        std::string kcpu = KernelCpu(o.kernelPid, cpuAtStart, puts);
        // Of it, the time in system calls: the part no work of the kernel's
        // own can lower.
        const std::int64_t sysAtEnd = bench::ProcessSystemNanos(kernel);
        const std::string ksys = CpuField("ksys", sysAtStart < 0 || sysAtEnd < 0 ? -1 : sysAtEnd - sysAtStart, puts);
        if (!kcpu.empty() && !ksys.empty()) kcpu += " " + ksys;
        std::printf("RESULT put/%s at=%lld rate=%.0f%s%s\n", o.queue.c_str(), static_cast<long long>(at),
                    PerSecond(puts, begin), kcpu.empty() ? "" : " ", kcpu.c_str());
    } else if (o.mode == "get") {
        std::int64_t at = 0;
        long misplaced = 0;
        long extra = 0;
        const bool ok = o.check ? bench::RunOrderedGets(o.queue, o.count, at, misplaced, extra)
                                : bench::RunGets(o.queue, processes, o.count, o.file, at);
        if (!ok) return 1;
        std::printf("RESULT get/%s at=%lld", o.queue.c_str(), static_cast<long long>(at));
        if (o.check) std::printf(" misplaced=%ld extra=%ld", misplaced, extra);
        std::printf("\n");
    } else if (o.mode == "stampput") {
        if (!bench::RunStampedPuts(o.queue, o.count, o.gapUs)) return 1;
    } else if (o.mode == "stampget") {
        if (!bench::RunStampedGets(o.queue, o.count, all)) return 1;
        char first[48];
        std::snprintf(first, sizeof first, "first=%.0f", static_cast<double>(all.front()) / 1000.0);
        bench::PrintResult("stamp/" + o.queue, 0, bench::Summarize(all), first);
    } else if (o.mode == "disk") {
        // The files go where the node keeps its queues.
        const char* dir = std::getenv("ZORMSGDIR");
        std::int64_t cpu = -1;
        const long writes = bench::RunWriteFloor(dir != nullptr && *dir != '\0' ? dir : ".", static_cast<long>(o.size),
                                                 o.Length(), cpu);
        if (writes < 0) return 1;
        const std::string field = CpuField("cpu", cpu, static_cast<std::size_t>(writes));
        std::printf("RESULT disk/%lld rate=%.0f %s\n", static_cast<long long>(o.size),
                    PerSecond(static_cast<std::size_t>(writes), begin), field.c_str());
    } else if (o.mode == "tcp") {
        const double rate = bench::RunTcpStream(o.Length());
        if (rate < 0) return 1;
        std::printf("RESULT tcp mbps=%.1f\n", rate / 1e6);
    } else {
        bench::Latencies small;
        if (!bench::RunFileMoves(o.queue, o.count, o.size, all, small)) return 1;
        const bench::Summary moves = bench::Summarize(all);
        const double seconds = moves.meanUs / 1e6;
        char extra[96];
        std::snprintf(extra, sizeof extra, "gbps=%.2f", seconds > 0 ? static_cast<double>(o.size) / seconds / 1e9 : 0.0);
        bench::PrintResult("file" + std::to_string(o.size >> 20) + "MB/" + o.queue, 0, moves, extra);
        bench::PrintResult("small-during-file" + std::to_string(o.size >> 20) + "MB/" + o.queue, 0,
                           bench::Summarize(small));
    }
    return 0;
}
