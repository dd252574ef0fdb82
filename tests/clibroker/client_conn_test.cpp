// A connection's request states over a socket pair with the stand-in agent:
// the Authorize group and its values, requests answered at once, later and
// in two groups, and every way a connection is closed.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "broker_fixture.h"
#include "clibroker/client_conn.h"
#include "frame_peer.h"
#include "test_agent.h"

namespace {

using namespace clibroker;
using frametest::AuthorizeData;
using frametest::Bytes;
using frametest::Join;

// The size of the receive buffer, and so the upper limit for any authorised packet length.
constexpr int kBlock = 4096;
// Used when an Authorize gives 0 or no dead time.
constexpr int kDeadTime = 120;

class ClientConnTest : public clibrokertest::BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The registry and the count of cancelled calls are shared by all tests of the process, so
        // both are set up again for each one.
        frametest::RegisterTestAgent();
        frametest::cancelledCalls = 0;
        Open();
    }
    void TearDown() override {
        // The connection is closed while its agent is still registered; the registry is emptied
        // after that.
        client_.Close();
        comm_.Close();
        ClearAgentRegistry();
        BrokerTest::TearDown();
    }

    // Starts a connection with a new socket pair. Tests that loop over cases close the old one and
    // call this again.
    void Open() {
        pair_ = std::make_unique<frametest::SocketPair>();
        comm_.Init(receive_, send_, 0, kDeadTime);
        comm_.Attach(pair_->TakeBroker());
        client_.Init(0);
    }

    // What the task does for this connection over a few cycles: -1 once it
    // would be closed, else 0.
    int Pump(int cycles = 4000) {
        // Receiving comes before executing, so a new request is seen before a pending call is
        // tried again. A positive result of Execute means still pending and leaves the call for
        // the next cycle, while 0 means done. The limit on cycles ends the loop for a call or a
        // reply that cannot finish, so a result of 0 does not say that the connection is idle.
        for (int i = 0; i < cycles; ++i) {
            if (ProcessReceiving(comm_, client_) != 0) return -1;
            if (comm_.SendIsPending() && comm_.SendPending() < 0) return -1;
            if (client_.status() == ClientStatus::kSending && client_.Send(comm_) < 0) return -1;
            if (client_.status() == ClientStatus::kExecuting) {
                const int r = client_.Execute(comm_);
                if (r < 0) return -1;
                if (r == 0 && client_.status() == ClientStatus::kSending && ComposeAndSend(comm_, client_) != 0) return -1;
            }
        }
        return 0;
    }

    int Send(const Bytes& bytes) {
        EXPECT_TRUE(pair_->Write(bytes));
        return Pump();
    }

    void Authorize(std::initializer_list<std::int32_t> values = {3}) {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(Send(frametest::Group(AuthorizeData(values))), 0);
        ASSERT_TRUE(client_.authorised());
    }

    std::unique_ptr<frametest::SocketPair> pair_;
    std::vector<std::uint8_t> receive_ = std::vector<std::uint8_t>(kBlock);
    // Room for a packet head as well as a full block of data.
    std::vector<std::uint8_t> send_ = std::vector<std::uint8_t>(kBlock + kPacketHeadSize);
    SocketComm comm_;
    Client client_;
};

TEST(AuthorizeLength, MaxPacketLengthIsClampedWithoutOverflow) {
    struct Case {
        std::int32_t kb;
        // Zero means the whole block. 5 KB would be 5120 bytes and is cut to 4096, INT_MAX must be
        // cut without being multiplied past the int range, and negative values give -1.
        int bytes;
    } cases[] = {{0, kBlock}, {1, 1024}, {4, kBlock}, {5, kBlock}, {INT_MAX, kBlock}, {-1, -1}, {INT_MIN, -1}};
    for (const Case& c : cases) EXPECT_EQ(AuthorizedPacketLength(c.kb, kBlock), c.bytes) << c.kb;
}

TEST_F(ClientConnTest, AuthorizeSetsTheConnectionUp) {
    // Without a factory for JMS clients the cases with types 1 and 2 would be refused at
    // Authorize.
    RegisterSessionFactory(kClientJms, []() -> std::unique_ptr<AgentSession> { return std::make_unique<frametest::TestSession>(); });
    struct Case {
        // The values are client type, dead time, two that have no effect checked here, and the
        // packet length in KB: a fifth value of 2 gives 2048 bytes, and 1000 is cut to the block.
        // A sixth value is ignored. In the last case the group holds 8 + 4 bytes, and the second
        // packet replaces the type 1 with 3 but leaves the dead time at 9.
        Bytes stream;
        int clientType;
        int deadTime;
        int maxPacket;
    } cases[] = {
        {frametest::Group(AuthorizeData({2})), kClientJms, kDeadTime, kBlock},
        {frametest::Group(AuthorizeData({1, 0, 0, 0, 0, 99})), kClientJms, kDeadTime, kBlock},
        {frametest::Group(AuthorizeData({3, 7, 65536, 65536, 2})), kClientThin, 7, 2048},
        {frametest::Group(AuthorizeData({3, 0, 0, 0, 1000})), kClientThin, kDeadTime, kBlock},
        // A later packet of the group replaces the values of an earlier one.
        {Join({frametest::GroupHead(12), frametest::Packet(AuthorizeData({1, 9})), frametest::Packet(AuthorizeData({3}))}),
         kClientThin, 9, kBlock},
    };
    for (const Case& c : cases) {
        Open();
        ASSERT_EQ(Send(c.stream), 0);
        EXPECT_EQ(client_.clientType(), c.clientType);
        // The connection is ready for its first request once the group is complete.
        EXPECT_EQ(client_.status(), ClientStatus::kReceiving);
        EXPECT_EQ(comm_.deadTime(), c.deadTime);
        EXPECT_EQ(comm_.maxPacketLength(), c.maxPacket);
        EXPECT_TRUE(pair_->Drain().empty()) << "Authorize has no reply";
        client_.Close();
        comm_.Close();
    }
}

// Refused Authorize groups, and requests of a connection authorised with a
// 1 KB max packet length.
TEST_F(ClientConnTest, BadInputClosesTheConnection) {
    struct Case {
        const char* what;
        bool authorised;
        // Three bytes are too few for even one four-byte value. "\11" is octal, hence call id 9 in
        // the log, and a "C" without the id byte is no full call head.
        Bytes stream;
        const char* logged;
    } cases[] = {
        {"client type 0", false, frametest::Group(AuthorizeData({0})), "wrong clienttype = 0"},
        {"client type 4", false, frametest::Group(AuthorizeData({4})), "wrong clienttype = 4"},
        {"client type -1", false, frametest::Group(AuthorizeData({-1})), "wrong clienttype = -1"},
        {"3 bytes", false, frametest::Group(std::string("\0\0\3", 3)), "too small(len=3)"},
        {"negative max packet length", false, frametest::Group(AuthorizeData({3, 0, 0, 0, -2})), "is negative"},
        {"no agent for JMS clients", false, frametest::Group(AuthorizeData({2})), "Dispatch_Init failed"},
        {"no handler for the call", true, frametest::Group(std::string("C\11", 2)), "calltype=C, callId = 9"},
        {"no call head", true, frametest::Group("C"), "Packet_GetAnaResult failed"},
        {"packet above the authorised maximum", true,
         Join({frametest::GroupHead(1025), frametest::Packet(std::string(1025, 'x'))}), "exceed the max packetlen(1024)"},
    };
    for (const Case& c : cases) {
        Open();
        if (c.authorised) Authorize({3, 0, 0, 0, 1});
        EXPECT_EQ(Send(c.stream), -1) << c.what;
        // The log keeps growing over the cases, so each one looks for a text that the earlier
        // cases do not write.
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        client_.Close();
        comm_.Close();
    }
}

TEST_F(ClientConnTest, RequestsAreAnsweredByTheirHandler) {
    Authorize({3, 0, 0, 0, 1});
    // A request in 1-byte packets, answered in packets of the 1 KB maximum.
    const std::string echoed = std::string("C\0", 2) + std::string(3000, 'p');
    Bytes trickled = frametest::GroupHead(3002);
    // 3002 packets of one byte each, so that even the two bytes of the call head arrive apart.
    for (char ch : echoed) trickled = Join({trickled, frametest::Packet(std::string(1, ch))});
    ASSERT_EQ(Send(trickled), 0);
    // The 3002 bytes come back as 1024, 1024 and 954.
    EXPECT_EQ(pair_->Drain(), Join({frametest::GroupHead(3002), frametest::Packet(echoed.substr(0, 1024)),
                                    frametest::Packet(echoed.substr(1024, 1024)), frametest::Packet(echoed.substr(2048))}));

    // Call 2 answers in two groups, so the connection has to return to its handler after the first
    // one is sent.
    ASSERT_EQ(Send(frametest::Group(std::string("C\2xy", 4))), 0);
    EXPECT_EQ(pair_->Drain(), Join({frametest::Group("head"), frametest::Group(std::string("C\2xy", 4))}));

    // Pending: retried until it answers; the dead time does not apply.
    ASSERT_TRUE(pair_->Write(frametest::Group(std::string("C\1z", 3))));
    // Two cycles take the request in but are too few for the answer, which makes the pending state
    // visible.
    ASSERT_EQ(Pump(2), 0);
    EXPECT_EQ(client_.status(), ClientStatus::kExecuting);
    EXPECT_TRUE(pair_->Drain().empty());
    ASSERT_EQ(Pump(), 0);
    EXPECT_EQ(pair_->Drain(), frametest::Group(std::string("C\1z", 3)));
    EXPECT_EQ(client_.status(), ClientStatus::kReceiving);
}

TEST_F(ClientConnTest, ANewRequestCancelsAPendingCall) {
    Authorize();
    ASSERT_TRUE(pair_->Write(frametest::Group(std::string("C\1", 2))));
    ASSERT_EQ(Pump(2), 0);
    ASSERT_EQ(client_.status(), ClientStatus::kExecuting);
    // The new request is received before the pending call gets another try. The old call is
    // cancelled once, and only the new one is answered.
    ASSERT_EQ(Send(frametest::Group(std::string("C\0n", 3))), 0);
    EXPECT_EQ(frametest::cancelledCalls, 1);
    EXPECT_EQ(pair_->Drain(), frametest::Group(std::string("C\0n", 3)));
}

TEST_F(ClientConnTest, ANewRequestWhileAReplyIsSentClosesTheConnection) {
    Authorize();
    // Nothing reads the other end, so the reply cannot be sent in full and the connection is still
    // sending when the cycles run out.
    ASSERT_EQ(Send(frametest::Group(std::string("C\3", 2))), 0);
    ASSERT_EQ(client_.status(), ClientStatus::kSending) << "the big reply fills the socket";
    // Unlike a pending call, a reply that is partly sent cannot be dropped for a new request, as
    // the client would get a broken stream; the connection is closed instead.
    EXPECT_EQ(Send(frametest::Group(std::string("C\0", 2))), -1);
    EXPECT_TRUE(Logged("Client_ReceiveBegin: client's status[3] is not receiving"));
}

}  // namespace
