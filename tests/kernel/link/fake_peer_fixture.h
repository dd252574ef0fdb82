// A fake adjacent node for the link tests: a plain socket that speaks the
// wire format from bytes built here by hand (never by the kernel's own
// encoder), so that what the kernel sends and takes is checked against the
// format itself. The kernel under test runs in the same process: every wait
// here turns the kernel's loop (the pump) between its attempts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<std::uint8_t>;
using PumpFn = std::function<void()>;

// A port on 127.0.0.1 free at the time of asking.
int FreePort();

// --- hand-built packets ----------------------------------------------------------

// A zero packet of len bytes with type, sub-type, PktLen and the two names.
Bytes Head(std::uint8_t type, std::uint8_t pkt, int len, const std::string& dest, const std::string& src);
void PutBE16(Bytes& p, std::size_t at, std::uint16_t v);
void PutBE32(Bytes& p, std::size_t at, std::uint32_t v);
void PutText(Bytes& p, std::size_t at, const std::string& text);
// Writes the head checksum: the sum of bytes 0..225, big-endian at 226.
Bytes Sealed(Bytes p);

struct RegFields {
    std::string myName;
    std::string upName;
    std::string password;
    std::uint16_t beat = 5;
    std::uint16_t dead = 20;
    std::uint16_t sndBlocks = 3;
    std::uint16_t rcvBlocks = 4;
};
Bytes RegPacket(const RegFields& reg);

std::uint16_t BE16At(const Bytes& p, std::size_t at);
std::uint32_t BE32At(const Bytes& p, std::size_t at);
std::string TextAt(const Bytes& p, std::size_t at, std::size_t size);

// --- the peer --------------------------------------------------------------------

class FakePeer {
public:
    FakePeer() = default;
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Connects to the kernel's listen port (the backlog takes it before the
    // kernel accepts).
    bool Connect(int port);
    // Listens for the kernel's connect; the port.
    int Listen();
    bool AcceptFrom(const PumpFn& pump);

    void Send(const Bytes& bytes);
    // One byte per pass of the kernel.
    void SendTrickled(const Bytes& bytes, const PumpFn& pump);
    // The next whole packet (small: padded to 1461 on the wire); empty when
    // none came in time or the line closed.
    Bytes ReadPacket(const PumpFn& pump, bool small = false);
    // True when the kernel closed the connection.
    bool WaitClosed(const PumpFn& pump);
    void Close();

private:
    bool ReadExactly(Bytes& into, std::size_t n, const PumpFn& pump);

    int fd_ = -1;
    int listenFd_ = -1;
};

// A fake up node listening before the node is made from a configuration
// that names its port (a base class ahead of the node's fixture).
struct UpPeerHolder {
    FakePeer up_;
    int upPort_ = up_.Listen();
};

}  // namespace linktest
