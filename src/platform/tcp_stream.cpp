/*
 * Builds owned, non-blocking IPv4 stream sockets and moves bytes over them. ListenTcp, AcceptTcp
 * and ConnectTcp return a TcpSocket that closes its descriptor when destroyed, so their early
 * returns need no cleanup. RecvSome and SendSome make one transfer without waiting; RecvAll and
 * SendAll repeat them and sleep in WaitFor whenever the socket would block. Deadlines are points
 * on the steady clock, so changes to the wall clock do not move them.
 */
#include "platform/tcp_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/os_calls.h"
#include "platform/poller.h"

namespace platform {
namespace {

bool ParseAddress(std::string_view address, int port, sockaddr_in* out) {
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) return false;
    *out = {};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    return inet_pton(AF_INET, text.c_str(), &out->sin_addr) == 1;
}

int RemainingMs(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, and so does less than one millisecond left, as the cast
    // truncates. The cap of 60000 keeps the value within int; WaitFor loops for longer waits.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

bool WaitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = RemainingMs(deadline);
        const int n = Poll({&p, 1}, ms);
        // Errors and hang-ups wake the poll as well, so true means only that the next call on the
        // socket will not block.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        // A timeout is final only when no time was left. With 90 seconds to go, the first poll
        // waits 60000 ms and the next about 30000, then one with 0 takes a last look.
        if (n == 0 && ms == 0) return false;
    }
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten. The self-check matters
        // because closing first would destroy the very socket being moved.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TcpSocket ListenTcp(std::string_view address, int port, int backlog) {
    sockaddr_in at{};
    if (!ParseAddress(address, port, &at)) {
        // inet_pton sets no errno for text that does not parse, so it is set here.
        errno = EINVAL;
        return {};
    }
    TcpSocket s(CurrentOs().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.open()) return {};
    const int on = 1;
    // SO_REUSEADDR has to come before bind, where it lets a restarted server take a port whose old
    // connections are still in TIME_WAIT.
    if (setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(s.fd(), backlog > 0 ? backlog : SOMAXCONN) != 0)
        return {};
    return s;
}

TcpSocket AcceptTcp(const TcpSocket& listener, std::string* peer) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    TcpSocket s(CurrentOs().Accept(listener.fd(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (s.open() && peer != nullptr) {
        // In host order the first octet is the top byte, so shifts by 24, 16 and 8 give the dotted
        // order. The longest text has 29 characters and fits the buffer.
        const std::uint32_t ip = ntohl(from.sin_addr.s_addr);
        char text[48];
        std::snprintf(text, sizeof text, "IP=%u.%u.%u.%u PORT=%d", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
                      ip & 0xff, ntohs(from.sin_port));
        *peer = text;
    }
    return s;
}

TcpSocket ConnectTcp(std::string_view address, int port, std::chrono::milliseconds limit) {
    sockaddr_in at{};
    if (!ParseAddress(address, port, &at)) return {};
    TcpSocket s(CurrentOs().Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.open()) return {};
    if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return s;
    if (errno != EINPROGRESS || !WaitFor(s.fd(), POLLOUT, std::chrono::steady_clock::now() + limit)) return {};
    // A failed connect also makes the socket writable; SO_ERROR tells success (0) from failure.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return {};
    return s;
}

int LocalPort(const TcpSocket& socket) {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    // After a bind to port 0 this gives the port the system picked.
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&at), &len) != 0) return -1;
    return ntohs(at.sin_port);
}

bool IsIpv4Address(std::string_view address) {
    sockaddr_in at{};
    // Four octets of three digits and three dots make 15 characters. Port 0 merely satisfies the
    // range check.
    return address.size() <= 15 && ParseAddress(address, 0, &at);
}

bool IsLoopbackAddress(std::string_view address) {
    sockaddr_in at{};
    // Only the first octet counts, so the whole 127 block qualifies. A host name does not parse
    // and gives false.
    return ParseAddress(address, 0, &at) && (ntohl(at.sin_addr.s_addr) >> 24) == 127;
}

long RecvSome(const TcpSocket& socket, std::span<char> buffer) {
    if (buffer.empty()) return 0;
    for (;;) {
        const ssize_t n = recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n > 0) return static_cast<long>(n);
        // The peer's orderly close joins the errors as -1, which leaves 0 free to mean "try
        // later".
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long SendSome(const TcpSocket& socket, std::span<const char> bytes) {
    if (bytes.empty()) return 0;
    for (;;) {
        const ssize_t n = send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool RecvAll(const TcpSocket& socket, std::span<char> buffer, Deadline deadline) {
    while (!buffer.empty()) {
        const long n = RecvSome(socket, buffer);
        if (n < 0) return false;
        // The deadline is looked at only when the socket has nothing to give. After the wait, n is
        // still 0, so the buffer stays as it was and the loop reads again. On false, part of the
        // buffer may already be filled, with no count of it.
        if (n == 0 && !WaitFor(socket.fd(), POLLIN, deadline)) return false;
        buffer = buffer.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool SendAll(const TcpSocket& socket, std::span<const char> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        const long n = SendSome(socket, bytes);
        if (n < 0) return false;
        if (n == 0 && !WaitFor(socket.fd(), POLLOUT, deadline)) return false;
        // If 4 of 10 bytes went out, the next turn starts at the fifth. A false return does not
        // tell how many were sent.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace platform
