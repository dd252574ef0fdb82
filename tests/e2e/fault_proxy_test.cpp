// The fault rig's proxy on its own, between a test client and a test server
// on 127.0.0.1: bytes pass unchanged both ways, and each fault does what it
// says (drop, delay, duplicate, trickle, cut, refuse), both ways or on the
// server's replies only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/tcp_stream.h"
#include "support/fault_proxy.h"

namespace {

using namespace std::chrono_literals;
using faultrig::FaultProxy;
using faultrig::Faults;

// The values repeat only every 251 bytes, a prime that shares no factor with power-of-two buffer
// sizes, so a lost, repeated or shifted block of such a size changes the text. Index 35 gives 245
// and index 36 gives 252 % 251 = 1.
std::string Pattern(std::size_t n) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 7 % 251);
    return text;
}

// Each test gets its own listener and proxy, so the proxy's counts start afresh. SetUp opens no
// connection: a test calls Connect first, then sets its faults. proxy_ is declared last and so is
// destroyed before the sockets.
class Proxy : public testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which LocalPort reads back for the proxy.
        server_ = platform::ListenTcp("127.0.0.1", 0);
        ASSERT_TRUE(server_.open());
        proxy_ = std::make_unique<FaultProxy>(platform::LocalPort(server_));
        ASSERT_GT(proxy_->port(), 0);
    }
    // A client through the proxy, and the server's end of it.
    void Connect() {
        client_ = platform::ConnectTcp("127.0.0.1", proxy_->port(), 2000ms);
        ASSERT_TRUE(client_.open());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The client's connection is made with the proxy's listener, so the server's end may come
        // later and has to be polled for.
        while (!(served_ = platform::AcceptTcp(server_, nullptr)).open()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
    }
    static void Send(const platform::TcpSocket& to, const std::string& bytes) {
        ASSERT_TRUE(platform::SendAll(to, bytes, std::chrono::steady_clock::now() + 10s));
    }
    // What arrives within the time, up to n bytes; reads counts the pieces.
    static std::string Receive(const platform::TcpSocket& from, std::size_t n, std::chrono::milliseconds within,
                               int* reads = nullptr) {
        std::string got;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            // Capped at what is still wanted: with n = 10 and 6 bytes in hand it asks for at most
            // 4, and later bytes stay in the socket for the next call.
            const long k = platform::RecvSome(from, std::span<char>(buffer, std::min(sizeof buffer, n - got.size())));
            // A negative result ends the wait with whatever has come so far; zero only means
            // nothing has come yet.
            if (k < 0) break;
            if (k == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            got.append(buffer, static_cast<std::size_t>(k));
            if (reads != nullptr) ++*reads;
        }
        return got;
    }
    // Bytes that are still waiting are read and thrown away until the close shows; running out of
    // time counts as not closed.
    static bool SeesClose(const platform::TcpSocket& socket) {
        char byte;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const long k = platform::RecvSome(socket, std::span<char>(&byte, 1));
            if (k < 0) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    platform::TcpSocket server_, client_, served_;
    std::unique_ptr<FaultProxy> proxy_;
};

TEST_F(Proxy, BytesPassUnchangedBothWays) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::string big = Pattern(1 << 20);
    // Sending needs its own thread: a megabyte can fill the socket buffers, and then Send waits
    // until served_ is read.
    std::thread sender([&] { Send(client_, big); });
    EXPECT_EQ(Receive(served_, big.size(), 20s), big);
    sender.join();
    Send(served_, "answer");
    EXPECT_EQ(Receive(client_, 6, 10s), "answer");
    EXPECT_EQ(proxy_->counts().accepted, 1);
}

TEST_F(Proxy, DroppedChunksNeverArriveAndDuplicatedOnesArriveTwice) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    proxy_->SetFaults(Faults{.dropRate = 1.0});
    Send(client_, "lost");
    // Nothing should come, so this waits out its full time; hence the short limit.
    EXPECT_EQ(Receive(served_, 4, 300ms), "");
    EXPECT_GE(proxy_->counts().dropped, 1);

    proxy_->SetFaults(Faults{.duplicateRate = 1.0});
    Send(client_, "twice");
    const std::string got = Receive(served_, 10, 10s);
    // Checked apart from the text: were "twice" split into "tw" and "ice", the result would be
    // "twtwiceice", still 10 bytes but in another order.
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(got, "twicetwice");  // one chunk on the loopback
    EXPECT_GE(proxy_->counts().duplicated, 1);
}

TEST_F(Proxy, RepliesOnlyFaultsLetTheClientsBytesThroughAndDropTheServers) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    proxy_->SetFaults(Faults{.dropRate = 1.0, .repliesOnly = true});
    Send(client_, "request");
    EXPECT_EQ(Receive(served_, 7, 10s), "request");
    Send(served_, "answer");
    EXPECT_EQ(Receive(client_, 6, 300ms), "");
    // Exactly one: the request passed under the same drop rate without being counted.
    EXPECT_EQ(proxy_->counts().dropped, 1);
}

TEST_F(Proxy, ADelayHoldsEveryChunkAtLeastThatLong) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    proxy_->SetFaults(Faults{.delay = 300ms});
    // Taken before the send, so the measured span includes the whole delay.
    const auto sent = std::chrono::steady_clock::now();
    Send(client_, "late");
    EXPECT_EQ(Receive(served_, 4, 10s), "late");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
}

TEST_F(Proxy, ATrickleSendsOneByteAtATime) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    proxy_->SetFaults(Faults{.trickle = true});
    // The counts run on over the proxy's life, so the trickle is measured as a difference: 200
    // bytes must cost 200 sends.
    const long before = proxy_->counts().sends;
    const std::string text = Pattern(200);
    Send(client_, text);
    EXPECT_EQ(Receive(served_, text.size(), 20s), text);
    EXPECT_EQ(proxy_->counts().sends - before, static_cast<long>(text.size()));
}

TEST_F(Proxy, ACutClosesBothSidesAndARefusedConnectionNeverReachesTheServer) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    proxy_->Cut();
    EXPECT_TRUE(SeesClose(client_));
    EXPECT_TRUE(SeesClose(served_));
    EXPECT_EQ(proxy_->counts().cuts, 1);

    proxy_->Refuse(true);
    platform::TcpSocket refused = platform::ConnectTcp("127.0.0.1", proxy_->port(), 2000ms);
    // A refused client still connects, as the proxy accepts and then closes; the refusal shows
    // only as that close.
    ASSERT_TRUE(refused.open());
    EXPECT_TRUE(SeesClose(refused));
    // Tried after the client has seen its close, when the proxy has already turned the connection
    // away.
    EXPECT_FALSE(platform::AcceptTcp(server_, nullptr).open());
    EXPECT_EQ(proxy_->counts().refused, 1);

    proxy_->Refuse(false);
    // The cut ended only the connection: the same listener and proxy port serve a new one, whose
    // sockets replace the old pair.
    ASSERT_NO_FATAL_FAILURE(Connect());
    Send(client_, "again");
    EXPECT_EQ(Receive(served_, 5, 10s), "again");
}

}  // namespace
