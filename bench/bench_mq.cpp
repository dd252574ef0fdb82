#include <fcntl.h>
#include <mqueue.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_runs.h"

namespace bench {
namespace {

// Both ends of one pair's queues, removed by name at once: the descriptors
// keep them alive for the two processes.
struct QueuePair {
    mqd_t ping = -1;
    mqd_t pong = -1;
};

bool OpenPair(int index, long size, QueuePair& q) {
    mq_attr attr{};
    attr.mq_maxmsg = 2;
    attr.mq_msgsize = size > 0 ? size : 1;
    const std::string base = "/zorbench-mq-" + std::to_string(getpid()) + "-" + std::to_string(index);
    const std::string ping = base + "-ping";
    const std::string pong = base + "-pong";
    q.ping = mq_open(ping.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attr);
    q.pong = mq_open(pong.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600, &attr);
    mq_unlink(ping.c_str());
    mq_unlink(pong.c_str());
    if (q.ping == -1 || q.pong == -1) {
        std::fprintf(stderr, "zorbench: mq_open failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool Echo(const QueuePair& q, long count, long size) {
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 1));
    for (long n = 0; n < count; ++n) {
        const ssize_t got = mq_receive(q.ping, buffer.data(), buffer.size(), nullptr);
        if (got < 0 || mq_send(q.pong, buffer.data(), static_cast<std::size_t>(got), 0) != 0) return false;
    }
    return true;
}

bool PingPong(int index, long count, long size, Latencies& mine, const StartLine& start) {
    QueuePair q;
    if (!OpenPair(index, size, q)) return false;
    const pid_t echo = fork();
    if (echo < 0) return false;
    if (echo == 0) _exit(Echo(q, count, size) ? 0 : 1);
    start();
    std::vector<char> message(static_cast<std::size_t>(size), 'x');
    std::vector<char> answer(static_cast<std::size_t>(size > 0 ? size : 1));
    mine.reserve(static_cast<std::size_t>(count));
    bool ok = true;
    for (long n = 0; n < count && ok; ++n) {
        const auto begin = Clock::now();
        ok = mq_send(q.ping, message.data(), message.size(), 0) == 0 &&
             mq_receive(q.pong, answer.data(), answer.size(), nullptr) == size;
        mine.push_back(NanosSince(begin));
    }
    if (!ok) kill(echo, SIGKILL);
    int status = 0;
    waitpid(echo, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunMqPingPong(int pairs, long count, long size, Latencies& all, RunTime* time) {
    return RunChildren(
        pairs,
        [&](int index, Latencies& mine, const StartLine& start) { return PingPong(index, count, size, mine, start); },
        all, time);
}

}  // namespace bench
