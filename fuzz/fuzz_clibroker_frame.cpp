// What a client sends the client broker: groups, packets and beats in any
// order and of any length. Read whole or a byte at a time, the same events
// come out; no packet exceeds the max length nor a group its length; and a
// connection driven through its request states with the stand-in agent
// never crashes whatever it is sent.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "clibroker/client_conn.h"
#include "clibroker/socket_comm.h"
#include "test_agent.h"

namespace {

using namespace clibroker;

constexpr int kBlock = 64;

struct Pair {
    int broker = -1, client = -1;
    Pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
        broker = fds[0];
        client = fds[1];
    }
    ~Pair() { close(client); }
};

struct Event {
    int result;
    std::string data;
    std::int64_t groupLength;
    bool operator==(const Event&) const = default;
};

int Waiting(int socket) {
    int n = 0;
    return ioctl(socket, FIONREAD, &n) == 0 ? n : 0;
}

// Reads until no byte waits (a beat gives nothing but is read); false once
// the connection fails or closes.
bool ReadEvents(SocketComm& comm, std::vector<Event>* events) {
    for (;;) {
        std::span<const std::uint8_t> data;
        std::int64_t length = 0;
        const int r = comm.Receive(&data, &length);
        if (r == kRcvNothing) {
            if (Waiting(comm.socket()) > 0) continue;
            return true;
        }
        if ((r == kRcvPacket || r == kRcvGroupEnd) && (data.empty() || data.size() > kBlock)) std::abort();
        if (r == kRcvGroupHead && length <= 0) std::abort();
        events->push_back({r, std::string(data.begin(), data.end()), r == kRcvGroupHead ? length : 0});
        if (r == kRcvFailed || r == kRcvPeerClosed) return false;
    }
}

std::vector<Event> Framed(const uint8_t* data, size_t size, bool trickle) {
    Pair pair;
    std::vector<std::uint8_t> receive(kBlock), send(kBlock + kPacketHeadSize);
    SocketComm comm;
    comm.Init(receive, send, 0, 120);
    comm.Attach(pair.broker);
    std::vector<Event> events;
    const size_t step = trickle ? 1 : size;
    for (size_t at = 0; at < size; at += step) {
        if (write(pair.client, data + at, std::min(step, size - at)) < 0) std::abort();
        if (!ReadEvents(comm, &events)) break;
    }
    comm.Close();
    return events;
}

void DriveConnection(const uint8_t* data, size_t size) {
    Pair pair;
    std::vector<std::uint8_t> receive(kBlock), send(kBlock + kPacketHeadSize);
    SocketComm comm;
    Client client;
    comm.Init(receive, send, 0, 120);
    comm.Attach(pair.broker);
    client.Init(0);
    if (write(pair.client, data, size) < 0) std::abort();
    for (int cycle = 0; cycle < 4 * static_cast<int>(size) + 8; ++cycle) {
        if (ProcessReceiving(comm, client) != 0) break;
        if (client.status() == ClientStatus::kExecuting && client.Execute(comm) < 0) break;
        if (client.status() == ClientStatus::kSending && client.Send(comm) < 0) break;
    }
    client.Close();
    comm.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (frametest::RegisterTestAgent(), true);
    (void)registered;
    if (size == 0 || size > 8192) return 0;
    if (Framed(data, size, false) != Framed(data, size, true)) std::abort();
    DriveConnection(data, size);
    return 0;
}
