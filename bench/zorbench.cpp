// zorbench: round trips through the local road of a running node. Each of
// P application processes logs in and, N times, puts a message into the
// queue and gets it back (selected by a name of its own, so processes never
// take each other's messages). Prints the round trips per second over all
// processes and the 50th and 99th percentile of one put+get round trip.
//
//   zorbench [-q <queue>] [-p <processes>] [-n <round trips each>] [-s <bytes>]
//
// The node is the one of the environment, as for any application.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/zorapi.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string queue = "LOCALQ";
    long processes = 1;
    long count = 2000;
    long size = 1024;
};

bool ParseNumber(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[i + 1];
        if (flag == "-q" && std::strlen(value) > 0 && std::strlen(value) < sizeof(ZORMSG_INFO::QueName))
            o.queue = value;
        else if (!(flag == "-p" && ParseNumber(value, 1, 64, o.processes)) &&
                 !(flag == "-n" && ParseNumber(value, 1, 10000000, o.count)) &&
                 !(flag == "-s" && ParseNumber(value, 0, 1024 * 1024, o.size)))
            return false;
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One application: the round trips' latencies in nanoseconds on fd; exit
// code 0, or 1 after a failed call.
int RunApplication(const Options& o, long index, int fd) {
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) {
        std::fprintf(stderr, "zorbench: zor_login failed: error %d\n", id.zorerrno);
        return 1;
    }
    const std::string name = "zorbench-" + std::to_string(index);
    std::vector<char> body(static_cast<std::size_t>(o.size), 'x');
    std::vector<std::int64_t> latencies;
    latencies.reserve(static_cast<std::size_t>(o.count));
    int rc = 0;
    for (long n = 0; n < o.count && rc == 0; ++n) {
        const auto begin = Clock::now();
        ZORMSG_INFO put{};
        put.MsgType = BUF_MSG;
        std::snprintf(put.QueName, sizeof put.QueName, "%s", o.queue.c_str());
        std::snprintf(put.MsgName, sizeof put.MsgName, "%s", name.c_str());
        put.PriorNo = 4;
        put.Expiry = -1;
        put.MsgLen = static_cast<std::int32_t>(body.size());
        if (zor_putmsg(&id, &put, body.data(), 120) != 0) {
            std::fprintf(stderr, "zorbench: zor_putmsg failed: error %d\n", id.zorerrno);
            rc = 1;
            break;
        }
        ZORMSG_INFO get{};
        std::snprintf(get.QueName, sizeof get.QueName, "%s", o.queue.c_str());
        std::snprintf(get.MsgName, sizeof get.MsgName, "%s", name.c_str());
        char* content = nullptr;
        if (zor_getmsg(&id, &get, &content, 10) != 0 || get.MsgLen != put.MsgLen) {
            std::fprintf(stderr, "zorbench: zor_getmsg failed: error %d\n", id.zorerrno);
            rc = 1;
            break;
        }
        latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count());
    }
    zor_logout(&id);
    if (!WriteAll(fd, latencies.data(), latencies.size() * sizeof latencies[0])) rc = 1;
    return rc;
}

double Percentile(const std::vector<std::int64_t>& sorted, double p) {
    const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return static_cast<double>(sorted[at]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "Usage: %s [-q <queue>] [-p <processes>] [-n <round trips each>] [-s <bytes>]\n",
                     argv[0]);
        return 2;
    }

    struct Child {
        pid_t pid;
        int fd;
    };
    std::vector<Child> children;
    std::fflush(nullptr);
    const auto begin = Clock::now();
    for (long i = 0; i < o.processes; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            close(fds[0]);
            _exit(RunApplication(o, i, fds[1]));
        }
        close(fds[1]);
        children.push_back({pid, fds[0]});
    }

    bool ok = true;
    std::vector<std::int64_t> all;
    for (const Child& c : children) {
        std::vector<std::int64_t> part(static_cast<std::size_t>(o.count));
        if (!ReadAll(c.fd, part.data(), part.size() * sizeof part[0])) ok = false;
        close(c.fd);
        int status = 0;
        waitpid(c.pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        all.insert(all.end(), part.begin(), part.end());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (!ok) {
        std::fprintf(stderr, "zorbench: an application failed\n");
        return 1;
    }

    std::sort(all.begin(), all.end());
    std::printf("%-7s %2ld app(s) x %ld round trips of %ld bytes: %9.0f msg/s  p50 %8.1f us  p99 %8.1f us\n",
                o.queue.c_str(), o.processes, o.count, o.size, static_cast<double>(all.size()) / seconds,
                Percentile(all, 0.50), Percentile(all, 0.99));
    return 0;
}
