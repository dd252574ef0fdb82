// The socket calls of the line layer: the platform's, with the log lines
// that tell an operator what a line's socket did.
#include <cerrno>

#include "kernel/link/lines.h"
#include "node/log.h"
#include "platform/tcp_socket.h"

namespace {

constexpr int kDbgSock = 0x8;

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
