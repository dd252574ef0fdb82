/*
 * Wraps the IPv4 TCP system calls for callers that hold plain descriptors and close them
 * themselves. A connection comes from ListenTcp and AcceptTcp, or from StartConnect followed by
 * IsConnectDone until it holds. RecvSome and SendSome then fold each system result into a byte
 * count or a kSock code, and the remaining calls set or query options on the same descriptor.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_calls.h"

namespace platform {

namespace {

constexpr int kListenBacklog = 20;
constexpr int kListenRcvBuf = 65535;

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// close may overwrite errno, so the error that made the caller give up is put back after it.
int Failed(int fd) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return -1;
}

}  // namespace

int ListenTcp(int port) {
    const int fd = CurrentOs().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Failed(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Failed(fd);
    // Set before listen because accepted sockets inherit the size and the TCP window scale is
    // settled in the handshake. A refusal is ignored and leaves the system's size.
    SetRecvBuffer(fd, kListenRcvBuf);
    if (listen(fd, kListenBacklog) != 0 || !SetNonBlocking(fd)) return Failed(fd);
    return fd;
}

bool ResolveHost(const char* host, bool dotted, in_addr* out) {
    if (dotted) return inet_pton(AF_INET, host, out) == 1 && out->s_addr != INADDR_NONE;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    // found points into this list, so the address is copied out before the list is freed. Only the
    // first result is used.
    freeaddrinfo(found);
    return true;
}

int StartConnect(const sockaddr_in& addr, int sndBuf, int rcvBuf) {
    const int fd = CurrentOs().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // The buffers must be sized before connect, since the handshake announces the window scale
    // derived from them.
    if (sndBuf > 0) SetSendBuffer(fd, sndBuf);
    if (rcvBuf > 0) SetRecvBuffer(fd, rcvBuf);
    // EINPROGRESS is the usual answer of a non-blocking connect and counts as started.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
        return Failed(fd);
    return fd;
}

bool IsConnectDone(int fd, const sockaddr_in& addr) {
    // Repeating connect on the same socket asks for its state: 0 or EISCONN means connected. False
    // covers both a connect still under way (EALREADY) and one that failed, so errno has to tell
    // them apart.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
    return errno == EISCONN;
}

int AcceptTcp(int listenFd, sockaddr_in* peer) {
    socklen_t size = sizeof *peer;
    const int fd = CurrentOs().Accept(listenFd, reinterpret_cast<sockaddr*>(peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    // Linger on with zero seconds makes close drop unsent bytes and send a reset. CloseAfterSent
    // turns this off again.
    const linger reset{1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) return Failed(fd);
    return fd;
}

int RecvSome(int fd, std::span<std::uint8_t> into) {
    // recv with no room also returns 0, which would be taken below for the peer's close.
    if (into.empty()) return 0;
    const ssize_t got = recv(fd, into.data(), into.size(), 0);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return kSockPeerClosed;
    // An interrupted call moved nothing, so it is reported like an empty socket and the caller
    // tries again later.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kSockWouldBlock;
    return errno == ECONNRESET ? kSockPeerClosed : kSockError;
}

int SendSome(int fd, std::span<const std::uint8_t> from) {
    if (from.empty()) return 0;
    const ssize_t sent = send(fd, from.data(), from.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kSockWouldBlock;
    // A reset connection ends up here too; unlike RecvSome, sending has no separate result for it.
    return kSockError;
}

bool SetSendBuffer(int fd, int bytes) {
    return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool SetRecvBuffer(int fd, int bytes) {
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool SetKeepAlive(int fd, int seconds) {
    const int on = 1;
    // The chain stops at the first refusal, so false can leave keep-alive on with the system's
    // timings. The number of unanswered probes allowed stays the system's.
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds) == 0;
}

bool SetNoDelay(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void CloseAfterSent(int fd) {
    // With linger off, close returns at once and the system goes on delivering what is queued. The
    // descriptor itself stays open here.
    const linger orderly{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &orderly, sizeof orderly);
}

bool IsBadSocket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    // Asking for the type changes nothing on the socket; errors other than these two do not count
    // as bad.
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 && (errno == ENOTSOCK || errno == EBADF);
}

bool PeerHasClosed(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    if (poll(&watched, 1, 0) < 0) return false;
    // POLLRDHUP must be asked for, while the other three are reported unasked. A peer that shut
    // down only its sending side counts as closed, even with bytes still unread.
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void CloseSocket(int fd) {
    if (fd > 0) close(fd);
}

}  // namespace platform
