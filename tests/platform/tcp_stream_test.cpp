/*
 * Runs the TCP helpers over real loopback connections: whole transfers and their deadlines, a peer
 * that closed, the no-delay option and address checks. Connected() lets the system pick a port,
 * connects to it and accepts the other end, so one test holds both sides. Its listener is local to
 * it, and the pair is used without it.
 */
#include "platform/tcp_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/tcp_socket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pair {
    platform::TcpSocket client, server;
};

Pair Connected() {
    platform::TcpSocket listener = platform::ListenTcp("127.0.0.1", 0);
    Pair p;
    p.client = platform::ConnectTcp("127.0.0.1", platform::LocalPort(listener), 5s);
    std::string peer;
    // Accepting may find nothing yet, so it is tried up to 100 times, 10 ms apart, about a second
    // in all. After that the server side comes back not open, which callers check.
    for (int k = 0; k < 100 && !p.server.open(); ++k) {
        p.server = platform::AcceptTcp(listener, &peer);
        if (!p.server.open()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(peer.rfind("IP=127.0.0.1 PORT=", 0), 0u) << peer;
    return p;
}

TEST(TcpSocket, WholeTransfersAndTheirDeadlines) {
    Pair p = Connected();
    ASSERT_TRUE(p.client.open());
    ASSERT_TRUE(p.server.open());
    const std::string sent(300000, 'x');
    std::string got(sent.size(), '\0');
    // Reads beside the sender: 300000 bytes may be more than the socket buffers hold, and a send
    // with nobody reading would then stall until its deadline.
    std::thread reader([&] { EXPECT_TRUE(platform::RecvAll(p.server, got, Clock::now() + 30s)); });
    EXPECT_TRUE(platform::SendAll(p.client, sent, Clock::now() + 30s));
    reader.join();
    EXPECT_EQ(got, sent);

    // Nothing more comes: the deadline ends the wait.
    char byte = 0;
    // 0 means nothing to read yet; a lost peer gives -1, as the next test shows.
    EXPECT_EQ(platform::RecvSome(p.server, {&byte, 1}), 0);
    EXPECT_FALSE(platform::RecvAll(p.server, {&byte, 1}, Clock::now() + 50ms));
}

TEST(TcpSocket, APeerThatWentAwayIsAnErrorNotASignal) {
    Pair p = Connected();
    p.server.Close();
    char byte = 0;
    const std::string data(100000, 'y');
    bool failed = false;
    // The first sends may succeed before the system learns that the peer is gone, so they repeat
    // until one fails.
    for (int k = 0; k < 100 && !failed; ++k) failed = platform::SendSome(p.client, data) < 0;
    EXPECT_TRUE(failed);
    EXPECT_EQ(platform::RecvSome(p.client, {&byte, 1}), -1);
}

// A line's small packets leave at once: the option is on once set, and a
// descriptor that is no socket is refused rather than taken as done.
TEST(TcpSocket, NoDelayIsSetOrRefused) {
    Pair p = Connected();
    ASSERT_TRUE(p.client.open());
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(p.client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_EQ(on, 0);
    EXPECT_TRUE(platform::SetNoDelay(p.client.fd()));
    ASSERT_EQ(getsockopt(p.client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    EXPECT_FALSE(platform::SetNoDelay(-1));
}

TEST(TcpSocket, Addresses) {
    EXPECT_TRUE(platform::IsIpv4Address("10.0.0.1"));
    EXPECT_FALSE(platform::IsIpv4Address("localhost"));
    EXPECT_FALSE(platform::IsIpv4Address("1.2.3.4.5"));
    EXPECT_TRUE(platform::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(platform::IsLoopbackAddress("127.8.9.1"));
    EXPECT_FALSE(platform::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(platform::ListenTcp("no address", 0).open());
}

}  // namespace
