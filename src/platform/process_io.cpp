/*
 * Feeds a child process its input and gathers its two output streams in one poll loop, so a full
 * pipe on one stream does not stall the others. Channels makes the three descriptor pairs,
 * SpawnArgv gets the child ends, and the non-blocking parent ends stay in the loop. Each turn
 * polls, moves bytes, asks waitpid whether the child has ended, and only then looks at the
 * deadline.
 */
#include "platform/process_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/descriptor.h"
#include "platform/poller.h"
#include "platform/process_spawn.h"

namespace platform {

namespace {

// The child's end is learned from waitpid, not from the poll, so this bounds how long an exit or a
// passed deadline goes unnoticed while the streams are quiet.
constexpr int kPollSliceMs = 20;

// An exit with 3 gives 3; an end by SIGKILL (signal 9) gives 137.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Reads what is there without waiting; false at the end of the stream or on
// an error other than "nothing yet".
bool ReadAvailable(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            // Bytes over the cap are still read, then dropped, so a talkative child does not block
            // on a full pipe. With 65000 bytes held and 4096 read, room is 536 and only those are
            // kept.
            const size_t room = kMaxCapturedOutput - std::min(into.size(), kMaxCapturedOutput);
            into.append(buf, std::min(static_cast<size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

struct Channels {
    Descriptor inParent, inChild;    // a socket pair: a send never raises SIGPIPE
    Descriptor outParent, outChild;
    Descriptor errParent, errChild;

    bool Open() {
        int in[2], out[2], err[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
        inParent.Reset(in[0]);
        inChild.Reset(in[1]);
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        outParent.Reset(out[0]);
        outChild.Reset(out[1]);
        if (pipe2(err, O_CLOEXEC) != 0) return false;
        errParent.Reset(err[0]);
        errChild.Reset(err[1]);
        // Only the parent ends become non-blocking; the child keeps ordinary blocking streams.
        for (int fd : {inParent.get(), outParent.get(), errParent.get()})
            if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return false;
        return true;
    }
};

}  // namespace

ProcessOutput RunProcessWithInput(std::span<const std::string> args, std::string_view input,
                                  std::chrono::milliseconds limit) {
    ProcessOutput result;
    Channels ch;
    if (!ch.Open()) return result;
    const pid_t pid = SpawnArgv(args, {ch.inChild.get(), ch.outChild.get(), ch.errChild.get()});
    if (pid <= 0) return result;
    // While the parent held its own copies of the child's output ends, its reads would never reach
    // the end of the stream.
    ch.inChild.Reset();
    ch.outChild.Reset();
    ch.errChild.Reset();

    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t sent = 0;
    if (input.empty()) ch.inParent.Reset();
    bool outOpen = true, errOpen = true;
    int status = 0;
    for (;;) {
        pollfd fds[3] = {{ch.outParent.get(), POLLIN, 0}, {ch.errParent.get(), POLLIN, 0},
                         {ch.inParent.get(), POLLOUT, 0}};
        // poll skips a negative descriptor. A finished stream left in the set would report its
        // hang-up at once on each turn and make the loop spin.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        Poll(fds, kPollSliceMs);
        if (outOpen && fds[0].revents != 0) outOpen = ReadAvailable(fds[0].fd, result.out);
        if (errOpen && fds[1].revents != 0) errOpen = ReadAvailable(fds[1].fd, result.err);
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = send(fds[2].fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            // All given, or the program will not read it: its input ends.
            if (sent == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) ch.inParent.Reset();
        }
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // What the child wrote just before it ended may still sit in the pipes, so both are
            // drained once more.
            if (outOpen) ReadAvailable(ch.outParent.get(), result.out);
            if (errOpen) ReadAvailable(ch.errParent.get(), result.err);
            result.exitCode = ExitCodeOf(status);
            return result;
        }
        if (done < 0 && errno != EINTR) return result;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    result.timedOut = true;
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait reaps the child; exitCode keeps its -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace platform
