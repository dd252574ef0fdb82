// The socket calls of the line layer: the platform's, with the log lines
// that tell an operator what a line's socket did.
#include <cerrno>
#include <chrono>

#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "node/log.h"
#include "platform/tcp_socket.h"

namespace {

// A line that carries bulk data (a file's blocks, large messages) has its
// next bytes due within microseconds. A kernel that sleeps between them is
// woken by its peer's send, and the scheduler then tends to run it on the
// peer's CPU, where the two take turns instead of working side by side. So
// for a moment after bulk traffic the loop keeps looking at its sockets
// rather than sleep; small messages, which come far apart, never spin it.
constexpr int kBulkBytes = 16 << 10;
constexpr std::chrono::microseconds kBulkSpin{1000};

std::chrono::steady_clock::time_point g_lastBulk{};

void NoteTraffic(int bytes) {
    if (bytes >= kBulkBytes) g_lastBulk = std::chrono::steady_clock::now();
}

}  // namespace

int InitListenSock(int port) {
    const int sid = platform::ListenTcp(port);
    if (sid < 0) {
        ErrHere(-1);
        WriteSysLog("InitListenSock listen %d error, errno=%d", port, errno);
    }
    return sid;
}

int rcvBlk(int sid, std::span<std::uint8_t> into) {
    const int n = static_cast<int>(into.size());
    const int got = platform::RecvSome(sid, into);
    NoteTraffic(got);
    if (got == platform::kSockError) {
        ErrHere(-1);
        WriteSysLog("rcvBlk error, sid=%d nbyte=%d", sid, n);
    } else if (DbgHere()) {
        if (got == platform::kSockPeerClosed)
            WriteDbgLog(4, kDbgSock, "rcvBlk:ret=%d sid=%d nbyte=%d closed by peer.", got, sid, n);
        else if (got == platform::kSockWouldBlock)
            WriteDbgLog(4, kDbgSock, "rcvBlk:ret=%d sid=%d nbyte=%d Read nothing:%d.", got, sid, n, errno);
        else
            WriteDbgLog(4, kDbgSock, "rcvBlk:ret=%d sid=%d nbyte=%d", got, sid, n);
    }
    return got;
}

int sndBlk(int sid, std::span<const std::uint8_t> from) {
    const int n = static_cast<int>(from.size());
    const int sent = platform::SendSome(sid, from);
    // A socket too full to take a large send is in the middle of a stream.
    NoteTraffic(sent == platform::kSockWouldBlock ? n : sent);
    if (sent == platform::kSockError) {
        ErrHere(-1);
        WriteSysLog("sndBlk error:sid=%d nbyte=%d", sid, n);
    } else if (DbgHere()) {
        if (sent == platform::kSockWouldBlock)
            WriteDbgLog(4, kDbgSock, "sndBlk:ret=%d sid=%d nbyte=%d:Snd nothing.", sent, sid, n);
        else
            WriteDbgLog(4, kDbgSock, "sndBlk:ret=%d sid=%d nbyte=%d", sent, sid, n);
    }
    return sent;
}

std::chrono::microseconds LineSpinBudget() {
    if (g_lastBulk == std::chrono::steady_clock::time_point{}) return {};
    const auto left = g_lastBulk + kBulkSpin - std::chrono::steady_clock::now();
    if (left.count() > 0) return std::chrono::ceil<std::chrono::microseconds>(left);
    // Past: the passes until the next bulk traffic read no clock for it.
    g_lastBulk = {};
    return {};
}
