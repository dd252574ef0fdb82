// The client side of the broker's framing for tests: groups, packets and
// beats built from the wire rules by hand, and a socket pair standing in for
// one connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frametest {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline void AppendI32(Bytes& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// 0xFFFF, then the length as 32 right-aligned characters and a NUL.
inline Bytes GroupHead(long long length) {
    std::string text = std::to_string(length);
    Bytes out{0xFF, 0xFF};
    Append(out, std::string(32 - text.size(), ' ') + text);
    out.push_back(0);
    return out;
}

inline Bytes GroupHeadText(std::string_view text33) {
    Bytes out{0xFF, 0xFF};
    Append(out, text33);
    out.resize(35, 0);
    return out;
}

inline Bytes Packet(std::string_view data) {
    Bytes out{0xFC, 0xFC};
    AppendI32(out, static_cast<std::int32_t>(data.size()));
    Append(out, data);
    return out;
}

inline Bytes PacketHead(std::int32_t length) {
    Bytes out{0xFC, 0xFC};
    AppendI32(out, length);
    return out;
}

inline Bytes Beat() { return {0xFB, 0xFB, 0, 0, 0, 0}; }

// A whole group of one packet.
inline Bytes Group(std::string_view data) {
    Bytes out = GroupHead(static_cast<long long>(data.size()));
    const Bytes packet = Packet(data);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The values of an Authorize packet, as many as given.
inline std::string AuthorizeData(std::initializer_list<std::int32_t> values) {
    Bytes out;
    for (std::int32_t v : values) AppendI32(out, v);
    return {out.begin(), out.end()};
}

// Two connected non-blocking stream sockets: broker and client ends.
class SocketPair {
public:
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            broker = fds[0];
            client = fds[1];
        }
    }
    ~SocketPair() {
        if (broker >= 0) close(broker);
        if (client >= 0) close(client);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    bool Write(const Bytes& bytes) const {
        return ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the broker end has sent so far.
    Bytes Drain() const {
        Bytes out;
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = ::recv(client, chunk, sizeof chunk, 0)) > 0;) out.insert(out.end(), chunk, chunk + n);
        return out;
    }
    // The broker end's socket is handed to the code under test, which closes it.
    int TakeBroker() {
        const int fd = broker;
        broker = -1;
        return fd;
    }

    int broker = -1;
    int client = -1;
};

}  // namespace frametest
