// The agent flooded with connections on its station port while its
// descriptor limit is just above what it holds: it must not spin on the
// accept it cannot complete, must keep its log small, and must serve a good
// station again soon after the flood goes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "agent_node.h"
#include "support/descriptor_flood.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

class FloodedAgent : public AgentNode {
protected:
    pid_t AgentPid() const {
        for (const pid_t pid : e2e::NodeProcesses())
            if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zorsupervise\n") return pid;
        return -1;
    }
};

TEST_F(FloodedAgent, ServesAStationAgainAfterAFloodWithoutSpinningOrFillingItsLog) {
    const pid_t agent = AgentPid();
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(floodtest::LimitDescriptors(agent, 4)) << std::strerror(errno);
    const floodtest::FloodOutcome flood = floodtest::FloodAndRecover(
        "agent", agent, port_, 200, [&] { return floodtest::LineCount(node_.SysLogText()); });
    const std::string log = node_.SysLogText();
    EXPECT_LT(flood.busyHeld, 0.5);
    EXPECT_LT(flood.busyAfter, 0.2);
    EXPECT_LT(flood.logGrowth, 1000u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(log.find("out of descriptors"), std::string::npos);
    // The paced failures are one incident: its first line and its summary.
    EXPECT_LE(floodtest::Occurrences(log, "AcceptConnnect error"), 1u) << log;

    // Served promptly once the flood's descriptors are back.
    EXPECT_TRUE(WaitAgentUp(5s)) << node_.SysLogText();
}

}  // namespace
}  // namespace agenttest
