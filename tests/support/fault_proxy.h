// A TCP proxy on 127.0.0.1 between two nodes (or any client and server) for
// fault tests: every connection it takes is relayed to the target port, and
// the bytes on the way can be dropped, delayed, duplicated or trickled one
// at a time, and every connection can be cut. It runs on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "platform/tcp_stream.h"

namespace faultrig {

// What happens to each chunk of bytes read from one side before the other
// side gets it. Rates are shares of chunks, 0 to 1.
struct Faults {
    double dropRate = 0;
    double duplicateRate = 0;
    std::chrono::milliseconds delay{0};
    bool trickle = false;   // one byte per send, a millisecond apart
    // Drops, duplicates and delays act only on what the target sends back:
    // a receiver gets everything and its answers are lost.
    bool repliesOnly = false;
};

struct Counts {
    long accepted = 0;    // connections relayed
    long refused = 0;     // connections closed at once
    long chunks = 0;      // chunks read
    long dropped = 0;
    long duplicated = 0;
    long sends = 0;       // sends that moved bytes
    long cuts = 0;        // connections closed by Cut
};

class FaultProxy {
public:
    // Listens on a free port of 127.0.0.1 and relays to targetPort there; the
    // seed makes the choice of chunks to drop or duplicate repeatable.
    explicit FaultProxy(int targetPort, unsigned seed = 1);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // The port to connect to; -1 when the proxy could not listen.
    int port() const { return port_; }
    void SetFaults(const Faults& faults);
    // Closes every relayed connection (both sides see the close).
    void Cut();
    // While on, a new connection is closed as soon as it is taken.
    void Refuse(bool on);
    Counts counts() const;

private:
    struct Relay;
    void Run();

    platform::TcpSocket listener_;
    int port_ = -1;
    int targetPort_;
    mutable std::mutex mutex_;
    Faults faults_;
    Counts counts_;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::atomic<bool> refuse_{false};
    std::thread thread_;
};

}  // namespace faultrig
