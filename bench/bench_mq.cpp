/*
 * Measures round trips over pairs of POSIX message queues, one queue for each direction. For each
 * pair, PingPong opens the queues, forks a process that runs Echo, and only then passes the start
 * line, so the set-up stays out of the timing. It sends one message at a time and waits for its
 * echo, recording each trip. An empty message ends the echo process, whose exit status decides the
 * result together with the sends and receives.
 */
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
    std::size_t size = 1;  // the longest message
};

// The process id and the index keep the names of concurrent pairs apart, and O_EXCL refuses a
// queue that already exists. A size of 0 or less becomes 1, since a queue needs a positive message
// size.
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
    q.size = static_cast<std::size_t>(attr.mq_msgsize);
    if (q.ping == -1 || q.pong == -1) {
        std::fprintf(stderr, "zorbench: mq_open failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Answers every ping until the empty one that ends the run.
bool Echo(const QueuePair& q) {
    // mq_receive fails when its buffer is smaller than the queue's message size, so the buffer has
    // exactly that size.
    std::vector<char> buffer(static_cast<std::size_t>(q.size));
    for (;;) {
        const ssize_t got = mq_receive(q.ping, buffer.data(), buffer.size(), nullptr);
        if (got == 0) return true;
        if (got < 0 || mq_send(q.pong, buffer.data(), static_cast<std::size_t>(got), 0) != 0) return false;
    }
}

bool PingPong(int index, const RunLength& length, long size, Latencies& mine, const StartLine& start) {
    QueuePair q;
    if (!OpenPair(index, size, q)) return false;
    const pid_t echo = fork();
    if (echo < 0) return false;
    if (echo == 0) _exit(Echo(q) ? 0 : 1);
    start();
    // A ping is never empty: the empty one ends the echo.
    std::vector<char> message(q.size, 'x');
    std::vector<char> answer(q.size);
    mine.reserve(length.Expected());
    bool ok = true;
    const auto started = Clock::now();
    for (long n = 0; ok && length.More(n, started); ++n) {
        const auto begin = Clock::now();
        // A trip counts only when the echo is as long as the ping; the next ping is not sent
        // before that.
        ok = mq_send(q.ping, message.data(), message.size(), 0) == 0 &&
             mq_receive(q.pong, answer.data(), answer.size(), nullptr) == static_cast<ssize_t>(q.size);
        mine.push_back(NanosSince(begin));
    }
    ok = ok && mq_send(q.ping, message.data(), 0, 0) == 0;
    // After a failure the echo may still be blocked on a queue, and waitpid below would then never
    // return.
    if (!ok) kill(echo, SIGKILL);
    int status = 0;
    waitpid(echo, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunMqPingPong(int pairs, const RunLength& length, long size, Latencies& all, RunTime* time) {
    return RunChildren(
        pairs,
        [&](int index, Latencies& mine, const StartLine& start) { return PingPong(index, length, size, mine, start); },
        all, time);
}

}  // namespace bench
