// TCP sockets of the node link: listening, non-blocking connects and
// accepts, and moving bytes without ever blocking. Handles are plain
// descriptors because the line records keep them in shared rows; every call
// here leaves errno as the system set it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A listening socket on every address at port (SO_REUSEADDR, receive buffer
// 65535, backlog 20), or -1.
int ListenTcp(int port);

// The IPv4 address of host: a dotted address when dotted is true, else a
// host name looked up. False when it does not parse or resolve.
bool ResolveHost(const char* host, bool dotted, in_addr* out);

// Starts a non-blocking connect to addr with the given socket buffer sizes
// (0 keeps the system's). The socket, or -1 when none could be started.
int StartConnect(const sockaddr_in& addr, int sndBuf, int rcvBuf);
// Whether a started connect has completed.
bool IsConnectDone(int fd, const sockaddr_in& addr);

// Accepts one connection as non-blocking, with a zero linger so that closing
// resets it. The socket or -1; *peer gets its address.
int AcceptTcp(int listenFd, sockaddr_in* peer);

// Results of moving bytes.
inline constexpr int kSockWouldBlock = 0;
inline constexpr int kSockError = -1;
inline constexpr int kSockPeerClosed = -2;

// Bytes received, kSockWouldBlock, kSockError or kSockPeerClosed (an orderly
// close or a reset).
int RecvSome(int fd, std::span<std::uint8_t> into);
// Bytes sent (never raising SIGPIPE), kSockWouldBlock or kSockError.
int SendSome(int fd, std::span<const std::uint8_t> from);

// Socket buffer sizes; false when the system refused.
bool SetSendBuffer(int fd, int bytes);
bool SetRecvBuffer(int fd, int bytes);

// TCP keep-alive on, first probe after seconds of quiet and one every
// seconds after it; false when the system refused.
bool SetKeepAlive(int fd, int seconds);

// Sends each write at once instead of holding small ones back until the
// peer acknowledges earlier data (which the peer may delay by tens of ms).
bool SetNoDelay(int fd);

// Lets the next close end the connection in order, after what was sent,
// instead of resetting it (accepted sockets reset by default).
void CloseAfterSent(int fd);

// True when the peer has closed or reset the connection, or fd is no
// longer an open socket; a failed look counts as open.
bool PeerHasClosed(int fd);

// True only when fd is no longer an open socket.
bool IsBadSocket(int fd);

void CloseSocket(int fd);

}  // namespace platform
