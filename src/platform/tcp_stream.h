// TCP stream sockets for programs that serve or reach stations over the
// network: IPv4, non-blocking once connected, sends without SIGPIPE.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A socket descriptor owned by one object (movable, closed with it).
class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { Close(); }

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void Close();

private:
    int fd_ = -1;
};

// Listens on address:port (dotted IPv4) with SO_REUSEADDR and the backlog
// (the system's largest when 0); the socket is non-blocking. Not open on
// failure (errno tells).
TcpSocket ListenTcp(std::string_view address, int port, int backlog = 0);
// Takes a waiting connection, made non-blocking; peer gets "IP=a.b.c.d
// PORT=n". Not open when none waits or the accept failed.
TcpSocket AcceptTcp(const TcpSocket& listener, std::string* peer);
// Connects to address:port within limit; the socket is non-blocking.
TcpSocket ConnectTcp(std::string_view address, int port, std::chrono::milliseconds limit);
// The port a socket is bound to, -1 on failure.
int LocalPort(const TcpSocket& socket);
// True for a dotted IPv4 address.
bool IsIpv4Address(std::string_view address);
// True when the address is a loopback IPv4 address (127.x.x.x).
bool IsLoopbackAddress(std::string_view address);

// One non-blocking transfer: bytes moved (> 0), 0 when the socket would
// block, -1 when the peer closed or the socket failed.
long RecvSome(const TcpSocket& socket, std::span<char> buffer);
long SendSome(const TcpSocket& socket, std::span<const char> bytes);

// Whole transfers within a deadline, waiting in poll: true when every byte
// moved.
using Deadline = std::chrono::steady_clock::time_point;
bool RecvAll(const TcpSocket& socket, std::span<char> buffer, Deadline deadline);
bool SendAll(const TcpSocket& socket, std::span<const char> bytes, Deadline deadline);

}  // namespace platform
