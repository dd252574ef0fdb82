// Connections that never answer their challenge, held by another user and
// opened again whenever the agent closes them, keep no station with the
// secret out, and their refusals cost the log a line per incident.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "agent_node.h"
#include "support/descriptor_flood.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;
constexpr int kHeldConnections = 12;

// A child of another user that holds connections to the port open without
// a word, and opens again each one the agent closes, until Stop.
class SilentHolder {
public:
    explicit SilentHolder(int port) {
        if (pipe(stop_) != 0) return;
        pid_ = nodefix::StartChild([&] {
            close(stop_[1]);
            ASSERT_EQ(setgid(kOtherUser), 0);
            ASSERT_EQ(setuid(kOtherUser), 0);
            Hold(port);
        });
        close(stop_[0]);
    }
    ~SilentHolder() { Stop(); }
    bool started() const { return pid_ > 0; }
    int Stop() {
        if (pid_ <= 0) return -1;
        close(stop_[1]);
        const int code = nodefix::WaitChild(pid_, 30s);
        pid_ = -1;
        return code;
    }

private:
    void Hold(int port) {
        std::vector<platform::TcpSocket> held(kHeldConnections);
        for (;;) {
            for (platform::TcpSocket& sock : held) {
                char byte;
                if (sock.open() && platform::RecvSome(sock, {&byte, 1}) >= 0) continue;
                sock = platform::ConnectTcp("127.0.0.1", port, 1s);
            }
            pollfd stop{stop_[0], POLLIN, 0};
            if (poll(&stop, 1, 50) != 0) return;
        }
    }

    int stop_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class AgentGate : public AgentNode {};

TEST_F(AgentGate, AStationIsServedWhileAnotherUserHoldsConnectionsThatNeverAnswer) {
    SilentHolder holder(port_);
    ASSERT_TRUE(holder.started());
    std::this_thread::sleep_for(1s);
    // Rounds that span the challenge's time limit: the held connections are
    // closed and opened again in between.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        station::Station s;
        ASSERT_TRUE(s.Connect(port_));
        ASSERT_TRUE(s.Authenticate(Secret()));
        const auto state = s.Ask("Z");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->Rows.at(0).at(2), "1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        std::this_thread::sleep_for(3s);
    }
    EXPECT_EQ(holder.Stop(), 0);

    // One line when the refusals began, one summary once they stopped.
    ASSERT_TRUE(WaitFor([&] { return node_.SysLogText().find("connections refused in") != std::string::npos; }, 30s))
        << node_.SysLogText();
    const std::string log = node_.SysLogText();
    EXPECT_EQ(floodtest::Occurrences(log, "station silent at its challenge refused"), 1u) << log;
    EXPECT_EQ(floodtest::Occurrences(log, "connections refused in"), 1u) << log;
}

}  // namespace
}  // namespace agenttest
