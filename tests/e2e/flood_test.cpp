// A kernel made by `zor` flooded with connections on its listen port while
// its descriptor limit is just above what it holds: it must not spin on the
// accept it cannot complete, must keep its log small, and must let its down
// node log in soon after the flood goes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "support/descriptor_flood.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

pid_t KernelOf(const PairNode& node) {
    node.Use();
    for (const pid_t pid : e2e::NodeProcesses())
        if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zord\n") return pid;
    return -1;
}

std::string System(int port) { return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\n"); }
std::string Queues() { return "[RecvQueue]\n" + zortest::RecvQueue("R"); }

TEST(FloodedKernel, LetsItsDownNodeInAfterAFloodWithoutSpinningOrFillingItsLog) {
    PairNode hub("HUB", nullptr);
    PairNode leaf("LEAF", nullptr);
    const int port = e2e::FreePort();
    ASSERT_NO_FATAL_FAILURE(hub.Start(System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" +
                                      zortest::DownNode("LEAF") + Queues()));
    const pid_t kernel = KernelOf(hub);
    ASSERT_GT(kernel, 0);
    ASSERT_TRUE(floodtest::LimitDescriptors(kernel, 4)) << std::strerror(errno);
    const floodtest::FloodOutcome flood = floodtest::FloodAndRecover(
        "kernel", kernel, port, 200, [&] { return floodtest::LineCount(hub.SysLog()); });
    const std::string log = hub.SysLog();
    EXPECT_LT(flood.busyHeld, 0.5);
    EXPECT_LT(flood.busyAfter, 0.2);
    EXPECT_LT(flood.logGrowth, 1000u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(log.find("out of descriptors"), std::string::npos);
    EXPECT_LE(floodtest::Occurrences(log, "AcceptConnnect error"), 1u) << log;

    ASSERT_NO_FATAL_FAILURE(leaf.Start(
        System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
        zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(port) +
                                   "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
        Queues()));
    EXPECT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 30s)) << hub.SysLog() << leaf.SysLog();
}

}  // namespace
