/*
 * Plays the remote end of a link over loopback TCP: the free functions build and read packets as
 * raw bytes, and FakePeer carries them over one connection at a time. A packet is laid out by
 * Head, filled in by the Put functions and sealed last. Connect, or Listen followed by AcceptFrom,
 * must set up the connection before bytes move. Waits share one polling loop that runs the
 * caller's pump between tries, since the other end advances on the same thread.
 */
#include "kernel/link/fake_peer_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace linktest {

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);
// The head ends with its two checksum bytes at 226 and 227, so this is also the smallest length a
// packet may claim.
constexpr std::size_t kHead = 228;
constexpr std::size_t kSmall = 1461;

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Non-blocking, and every small send goes out at once (trickled bytes too).
void NonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Tries the step before the first pump, so a condition already met costs no pass. An exception
// from the step ends the wait at once.
template <class Step>
bool Until(const PumpFn& pump, Step step) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose; getsockname then reads back the choice.
    sockaddr_in addr = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

Bytes Head(std::uint8_t type, std::uint8_t pkt, int len, const std::string& dest, const std::string& src) {
    Bytes p(static_cast<std::size_t>(len), 0);
    p[0] = type;
    p[1] = pkt;
    PutBE16(p, 2, static_cast<std::uint16_t>(len));
    PutText(p, 4, dest);
    PutText(p, 25, src);
    return p;
}

void PutBE16(Bytes& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v >> 8);
    p[at + 1] = static_cast<std::uint8_t>(v);
}

void PutBE32(Bytes& p, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

// Writes no terminator: the text ends at the zero bytes Head left, so a name that fills its field
// has none.
void PutText(Bytes& p, std::size_t at, const std::string& text) {
    for (std::size_t k = 0; k < text.size(); ++k) p[at + k] = static_cast<std::uint8_t>(text[k]);
}

// Must come after every change to bytes 0..225. The largest sum, 226 * 255 = 57630, fits in 16
// bits. A 228-byte beat from D1 to N0 gives 1 + 228 + 78 + 48 + 68 + 49 = 472, stored as 0x01
// 0xD8.
Bytes Sealed(Bytes p) {
    unsigned sum = 0;
    for (std::size_t k = 0; k < 226; ++k) sum += p[k];
    PutBE16(p, 226, static_cast<std::uint16_t>(sum));
    return p;
}

Bytes RegPacket(const RegFields& reg) {
    Bytes p = Head(2, 0, 320, reg.upName, reg.myName);
    p[229] = '1';
    PutBE16(p, 230, reg.beat);
    PutBE16(p, 232, reg.dead);
    PutBE16(p, 234, 1);
    PutBE16(p, 236, reg.sndBlocks);
    PutBE16(p, 238, reg.rcvBlocks);
    PutText(p, 248, reg.myName);
    PutText(p, 282, reg.upName);
    PutText(p, 303, reg.password);
    return Sealed(p);
}

std::uint16_t BE16At(const Bytes& p, std::size_t at) {
    return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

std::uint32_t BE32At(const Bytes& p, std::size_t at) {
    return (std::uint32_t{BE16At(p, at)} << 16) | BE16At(p, at + 2);
}

std::string TextAt(const Bytes& p, std::size_t at, std::size_t size) {
    std::string text;
    for (std::size_t k = at; k < at + size && p[k] != 0; ++k) text += static_cast<char>(p[k]);
    return text;
}

FakePeer::~FakePeer() {
    Close();
    if (listenFd_ >= 0) close(listenFd_);
}

bool FakePeer::Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = Loopback(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
    // Only after connect: on a non-blocking socket connect could return before the connection is
    // made, which would read as failure.
    NonBlocking(fd_);
    return true;
}

int FakePeer::Listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = Loopback(0);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 4);
    NonBlocking(listenFd_);
    socklen_t size = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size);
    return ntohs(addr.sin_port);
}

bool FakePeer::AcceptFrom(const PumpFn& pump) {
    // Drops the previous connection but keeps the listening socket, so a peer can accept again
    // after a reconnect.
    Close();
    return Until(pump, [&] {
        fd_ = accept(listenFd_, nullptr, nullptr);
        if (fd_ >= 0) NonBlocking(fd_);
        return fd_ >= 0;
    });
}

void FakePeer::Send(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0 && errno != EAGAIN) return;
        if (n > 0) at += static_cast<std::size_t>(n);
    }
}

void FakePeer::SendTrickled(const Bytes& bytes, const PumpFn& pump) {
    for (const std::uint8_t byte : bytes) {
        Send(Bytes{byte});
        pump();
    }
}

bool FakePeer::ReadExactly(Bytes& into, std::size_t n, const PumpFn& pump) {
    return Until(pump, [&] {
        std::uint8_t chunk[512];
        // Needed when the bytes are already there: a recv of 0 bytes returns 0, which below would
        // pass for a closed line.
        if (into.size() >= n) return true;
        // Never asks for more than is missing, so the next packet's bytes stay in the socket.
        const std::size_t want = std::min(sizeof chunk, n - into.size());
        const ssize_t got = recv(fd_, chunk, want, 0);
        if (got > 0) into.insert(into.end(), chunk, chunk + got);
        // Throwing leaves the wait at once instead of polling until the limit; ReadPacket turns it
        // into an empty result.
        if (got == 0 || (got < 0 && errno != EAGAIN)) throw std::runtime_error("closed");
        return into.size() >= n;
    });
}

Bytes FakePeer::ReadPacket(const PumpFn& pump, bool small) {
    Bytes p;
    try {
        if (!ReadExactly(p, kHead, pump)) return {};
        const std::size_t len = BE16At(p, 2);
        if (len < kHead) return {};
        // A small packet of length 228 takes 1461 bytes off the stream, and the resize below cuts
        // it back to 228. Leaving the padding unread would make it look like the next head.
        const std::size_t onWire = small && len < kSmall ? kSmall : len;
        if (!ReadExactly(p, onWire, pump)) return {};
        p.resize(len);
        return p;
    } catch (const std::runtime_error&) {
        return {};
    }
}

bool FakePeer::WaitClosed(const PumpFn& pump) {
    return Until(pump, [&] {
        std::uint8_t byte;
        // Bytes still queued ahead of the close are read and dropped, one per pass.
        const ssize_t got = recv(fd_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno != EAGAIN);
    });
}

void FakePeer::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace linktest
