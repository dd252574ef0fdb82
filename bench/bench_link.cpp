// Node-to-node runs beside their floor: a loopback TCP stream, and single
// messages stamped with the wall clock when put so that the getter on the
// other node sees how long each took across the line.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "api/zorapi.h"
#include "bench_app.h"
#include "bench_link.h"

namespace bench {
namespace {

// The system clock, not the steady one, because the stamp is read back in another process on
// another node. A latency worked out from it therefore includes any difference between the two
// nodes' clocks.
std::int64_t WallNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A socket write may take fewer bytes than it was given, so the rest is offered again from where
// it stopped: of 65536 bytes with 40000 taken, 25536 remain for the next call. False on an error
// or when nothing was taken.
bool WriteAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = write(fd, data, n);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

double RunTcpStream(const RunLength& length) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // The port in addr is still zero here, so bind picks a free one. getsockname writes that port
    // back into addr, which the connect below uses.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        std::perror("zorbench: loopback listen");
        return -1;
    }
    // Forked only once the socket listens, so the parent's connect can succeed even before the
    // child reaches accept.
    const pid_t reader = fork();
    if (reader == 0) {
        // Reads to the end of the stream, which the writer closes.
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> buf(std::size_t{1} << 16);
        // got starts at 1 only to enter the loop; a read of 0 is the end of the stream.
        for (ssize_t got = 1; fd >= 0 && got != 0;) {
            got = read(fd, buf.data(), buf.size());
            if (got < 0) _exit(1);
        }
        // Sent once everything has been read, so that the writer's time covers the delivery of the
        // bytes and not just their copy into socket buffers.
        const char done = 1;
        _exit(fd >= 0 && write(fd, &done, 1) == 1 ? 0 : 1);
    }
    close(listener);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (reader < 0 || fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("zorbench: loopback connect");
        return -1;
    }
    // -n counts the 64 KiB pieces.
    std::vector<char> piece(std::size_t{1} << 16, 'x');
    const auto begin = Clock::now();
    bool good = true;
    long pieces = 0;
    for (; good && length.More(pieces, begin); ++pieces) good = WriteAll(fd, piece.data(), piece.size());
    char done = 0;
    // Only the sending half is shut: the reader sees the end of the stream, and its one-byte
    // answer can still come back on the same socket.
    good = good && shutdown(fd, SHUT_WR) == 0 && read(fd, &done, 1) == 1;
    // Taken before the reader is waited for, so that its exit is not counted.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    close(fd);
    int status = 0;
    waitpid(reader, &status, 0);
    if (!good || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // For example, 16384 pieces of 65536 bytes are 1073741824 bytes; in 0.5 s that gives
    // 2147483648 bytes per second.
    return static_cast<double>(pieces) * static_cast<double>(piece.size()) / seconds;
}

bool RunStampedPuts(const std::string& queue, long count, long gapUs) {
    App app;
    if (!app.ok()) return false;
    for (long n = 0; n < count; ++n) {
        // Stamped before the request is built and put, so the measured time includes the put call
        // itself.
        std::int64_t stamp = WallNow();
        char content[sizeof stamp];
        std::memcpy(content, &stamp, sizeof stamp);
        ZORMSG_INFO put{};
        put.MsgType = BUF_MSG;
        std::snprintf(put.QueName, sizeof put.QueName, "%s", queue.c_str());
        std::snprintf(put.MsgName, sizeof put.MsgName, "zorbench-stamp");
        put.PriorNo = 4;
        put.Expiry = -1;
        put.MsgLen = sizeof content;
        if (zor_putmsg(&app.id(), &put, content, 120) != 0) {
            std::fprintf(stderr, "zorbench: zor_putmsg failed: error %d\n", app.id().zorerrno);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    return true;
}

bool RunStampedGets(const std::string& queue, long count, Latencies& all) {
    App app;
    if (!app.ok()) return false;
    for (long n = 0; n < count; ++n) {
        ZORMSG_INFO get{};
        std::snprintf(get.QueName, sizeof get.QueName, "%s", queue.c_str());
        std::snprintf(get.MsgName, sizeof get.MsgName, "zorbench-stamp");
        char* answer = nullptr;
        // The length is checked before the copy below, which reads exactly eight bytes of the
        // answer.
        if (zor_getmsg(&app.id(), &get, &answer, 300) != 0 || get.MsgLen != sizeof(std::int64_t)) {
            std::fprintf(stderr, "zorbench: zor_getmsg failed after %ld: error %d\n", n, app.id().zorerrno);
            return false;
        }
        std::int64_t stamp = 0;
        std::memcpy(&stamp, answer, sizeof stamp);
        all.push_back(WallNow() - stamp);
    }
    return true;
}

}  // namespace bench
