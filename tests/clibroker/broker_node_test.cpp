// zorclibroker on a node started by zor with ClientFlag 1: it listens on
// ListenPort + 1, stops at once on its stop form and with the node, spreads
// connections over its tasks by the listen permission, closes idle
// connections after their dead time and serves requests through its agents.
#include <gtest/gtest.h>

#include <chrono>

#include "broker_node.h"
#include "clibroker/broker_command.h"
#include "e2e/e2e_node.h"
#include "zor/zor_test_util.h"

namespace brokertest {
namespace {

using namespace std::chrono_literals;
using frametest::AuthorizeData;
using frametest::Bytes;

// The value may be joined to -c or follow as its own argument, in either case of letters, and
// other options may come before it. A missing, empty, different or overlong value is not a stop
// command, and neither is the bare word without -c.
TEST(StopCommand, EverySpellingOfTheOption) {
    struct Case {
        std::vector<const char*> args;
        bool stop;
    } cases[] = {
        {{"-cstop"}, true},          {{"-c", "stop"}, true},   {{"-cSTOP"}, true},         {{"-c", "StOp"}, true},
        {{}, false},                 {{"-c", "start"}, false}, {{"-c"}, false},            {{"-cxyz"}, false},
        {{"-c", "-x"}, false},       {{"-c", ""}, false},      {{"stop"}, false},          {{"-x", "-cstop"}, true},
        {{"-cstop0123456789abcdefg"}, false},
    };
    for (const Case& c : cases) {
        // The brackets keep an empty argument visible in a failure message: {"-c", ""} prints as
        // [-c][].
        std::string text;
        for (const char* a : c.args) text += std::string("[") + a + "]";
        EXPECT_EQ(clibroker::IsStopCommand(c.args), c.stop) << text;
    }
}

class RealBrokerNode : public BrokerNode {
protected:
    std::string BrokerProgram() const override { return std::string(ZOR_BUILD_HOME) + "/bin/zorclibroker"; }
};

TEST_F(RealBrokerNode, StopFormEndsTheBrokerPromptlyAndZorStopLeavesNothing) {
    ASSERT_EQ(BrokerPids().size(), 1u);
    // The thin-client agent serves a connection after its Authorize.
    const platform::TcpSocket served = Connect();
    ASSERT_TRUE(SendBytes(served, frametest::Group(AuthorizeData({3}))));
    // The length is given because the text holds zero bytes: 'C' is the call type, 7 the call id,
    // and four zero bytes follow. Only the first two bytes of the reply are compared.
    ASSERT_TRUE(SendBytes(served, frametest::Group(std::string("C\7\0\0\0\0", 6))));
    EXPECT_EQ(ReceiveBytes(served, 2), (Bytes{0xFF, 0xFF}));

    // This connection sends nothing, not even an Authorize, and must be closed by the stop as
    // well.
    const platform::TcpSocket idle = Connect();
    ASSERT_TRUE(idle.open());
    const auto begin = std::chrono::steady_clock::now();
    std::string out, err;
    EXPECT_EQ(RunHomeProgram("zorclibroker", {"-c", "Stop"}, &out, &err), 0);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("zorclibroker -c Stop took %.2f s\n", took);
    EXPECT_EQ(out + err, "");
    // Checked without a wait, so the stop form may return only when the broker process is gone.
    EXPECT_TRUE(BrokerPids().empty());
    EXPECT_TRUE(ClosedWithin(idle, 5s));
    EXPECT_FALSE(Connect().open());

    // With no broker left the stop form still exits with 0, but says on stderr that there is no
    // shared memory to attach.
    EXPECT_EQ(RunHomeProgram("zorclibroker", {"-cstop"}, &out, &err), 0);
    EXPECT_EQ(err, "cannot attach share memory, maybe KeshCliBroker hasn't started\n");

    // The node must also stop normally when its broker has ended before it.
    EXPECT_EQ(RunHomeProgram("zor", {"-cstop", "-y"}, &out), 0);
    EXPECT_EQ(out, "ZOR Quiescence stop OK!!!\n\n");
    // The node is down already, so TearDown must not run an abort on it.
    started_ = false;
    EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 10s));
}

TEST_F(BrokerNode, ServesRequestsAndStopsWithTheNodeUnderLiveSessions) {
    const platform::TcpSocket client = Connect();
    ASSERT_TRUE(SendBytes(client, frametest::Group(AuthorizeData({3}))));
    // 100 KB echoed in packets of the 10 KB block size.
    const std::string request = std::string("C\0", 2) + e2e::Body(100 * 1024, 7);
    // The group head carries the data length of the whole group, here 102402 bytes: two for the
    // call head and 102400 for the body.
    Bytes group = frametest::GroupHead(static_cast<long long>(request.size()));
    // This makes 26 packets, 25 of 4096 bytes and one of the last two.
    for (std::size_t at = 0; at < request.size(); at += 4096)
        group = frametest::Join({group, frametest::Packet(request.substr(at, 4096))});
    ASSERT_TRUE(SendBytes(client, group));
    Bytes want = frametest::GroupHead(static_cast<long long>(request.size()));
    // The reply is cut by the broker's own block size and not as the request was: ten packets of
    // 10240 bytes and one of two.
    for (std::size_t at = 0; at < request.size(); at += 10240)
        want = frametest::Join({want, frametest::Packet(request.substr(at, 10240))});
    EXPECT_EQ(ReceiveBytes(client, want.size()), want);

    // A pending call is under way when the node stops.
    ASSERT_TRUE(SendBytes(client, frametest::Group(std::string("C\1", 2))));
    std::string out;
    // The stop has to succeed although the call has no answer yet and the client keeps its
    // connection open.
    EXPECT_EQ(RunHomeProgram("zor", {"-cstop", "-y"}, &out), 0);
    EXPECT_EQ(out, "ZOR Quiescence stop OK!!!\n\n");
    started_ = false;
    EXPECT_TRUE(ClosedWithin(client, 5s));
    EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
    EXPECT_TRUE(e2e::WaitFor([] { return e2e::NodeProcesses().empty(); }, 10s));
}

TEST_F(BrokerNode, IdleConnectionsCloseAfterTheirDeadTime) {
    const platform::TcpSocket quiet = Connect();
    const platform::TcpSocket beating = Connect();
    // The second value is the dead time, two seconds here, and it replaces the configured one for
    // these connections.
    for (const platform::TcpSocket* s : {&quiet, &beating}) ASSERT_TRUE(SendBytes(*s, frametest::Group(AuthorizeData({3, 2}))));
    // Beats keep one alive past twice its dead time.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Five seconds is more than twice the dead time, and a beat every 300 ms leaves a wide margin
    // on a slow machine.
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(SendBytes(beating, frametest::Beat()));
        std::this_thread::sleep_for(300ms);
    }
    // The quiet connection has been silent for about five seconds by now, so it should be closed
    // already.
    EXPECT_TRUE(ClosedWithin(quiet, 1s));
    // No waiting here, since the beats have just stopped and a longer look could run into the dead
    // time.
    EXPECT_FALSE(ClosedWithin(beating, 0s));
    EXPECT_TRUE(ClosedWithin(beating, 10s)) << "once the beats stop";
    EXPECT_NE(zortest::ReadFile(Path("log/KeshCliBroker.sys")).find("is closed as dead time out"), std::string::npos);
}

class ThreeTaskNode : public BrokerNode {
protected:
    // Room for twelve connections in all, so the nine of the test never meet the session limit.
    std::vector<std::string> BrokerValues() const override {
        return {"TaskNum = 3", "ClientsValve = 2", "SessionPerTaskNum = 4"};
    }
    // How many connections each task's log says it accepted.
    std::vector<int> Accepted() const {
        std::vector<int> counts;
        for (int task = 0; task < 3; ++task) {
            const std::string log = zortest::ReadFile(Path("log/KeshCliBroker.log" + std::to_string(task)));
            int n = 0;
            // Stepping one past each match lets the next search go on from there; without it the
            // same line would be found for ever.
            for (std::size_t at = 0; (at = log.find("a remote client connect in", at)) != std::string::npos; ++at) ++n;
            counts.push_back(n);
        }
        return counts;
    }
};

TEST_F(ThreeTaskNode, TheListenPermissionMovesToTheLeastLoadedTask) {
    // The sockets stay open until the test ends, because a closed connection would lower its
    // task's load and change who comes next.
    std::vector<platform::TcpSocket> open;
    std::vector<int> takers;
    for (int i = 0; i < 9; ++i) {
        // The counts are taken before the connection is made, and the next one waits until a log
        // has grown. So each connection can be put down to one task.
        const std::vector<int> before = Accepted();
        open.push_back(Connect());
        ASSERT_TRUE(open.back().open());
        std::vector<int> after;
        ASSERT_TRUE(e2e::WaitFor(
            [&] {
                after = Accepted();
                return after != before;
            },
            10s));
        for (int task = 0; task < 3; ++task)
            if (after[task] != before[task]) takers.push_back(task);
    }
    // The first six go in pairs, as ClientsValve is 2, and leave the tasks with 2, 2 and 2. The
    // seventh stays with task 2 (2, 2, 3), the eighth goes to task 0 (3, 2, 3) and the ninth to
    // task 1, which makes three each.
    EXPECT_EQ(takers, (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 0, 1}));
}

class TwoSessionNode : public BrokerNode {
protected:
    // With a single task there is no other to take the third connection, so the limit of two
    // sessions is met at once.
    std::vector<std::string> BrokerValues() const override { return {"TaskNum = 1", "SessionPerTaskNum = 2"}; }
};

TEST_F(TwoSessionNode, AConnectionBeyondTheTasksSessionsIsClosedAtOnce) {
    const platform::TcpSocket first = Connect(), second = Connect();
    ASSERT_TRUE(SendBytes(first, frametest::Group(AuthorizeData({3}))));
    ASSERT_TRUE(SendBytes(second, frametest::Group(AuthorizeData({3}))));
    const platform::TcpSocket third = Connect();
    EXPECT_TRUE(ClosedWithin(third, 10s));
    EXPECT_NE(zortest::ReadFile(Path("log/KeshCliBroker.sys")).find("cannot allocate memory for socket_client's pair"),
              std::string::npos);
    for (const platform::TcpSocket* s : {&first, &second}) {
        ASSERT_TRUE(SendBytes(*s, frametest::Group(std::string("C\0", 2))));
        // The refusal must not disturb the two sessions already held. The echo of a two-byte
        // request is 43 bytes long, 41 of them group and packet heads.
        EXPECT_EQ(ReceiveBytes(*s, 43), frametest::Group(std::string("C\0", 2)));
    }
}

}  // namespace
}  // namespace brokertest
