// The kernel's handles on its logins' processes are descriptors: they go
// back as the applications end, and stay within a share of the kernel's
// descriptor limit, so that a node under `ulimit -n 32` still takes its
// peer's line after many applications have come and gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "support/descriptor_flood.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;

constexpr int kDescriptorLimit = 32;
constexpr int kRounds = 3;
constexpr int kAtOnce = 20;

// The shipped configuration, listening for the down node LEAF.
std::string HubConfig(int port) {
    std::string config = zortest::ReadFile(ZOR_DEFAULT_CONF);
    config.replace(config.find("[SelfNode]"), 0, "ListenPort = " + std::to_string(port) + "\n");
    config.replace(config.find("[RecvQueue]"), 0, "[DownNode]\n" + zortest::DownNode("LEAF"));
    return config;
}

std::string LeafConfig(int hubPort) {
    return e2e::TracedLinkSystem(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("LOCAL", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                        "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("R");
}

pid_t KernelOf(const PairNode& node) {
    node.Use();
    for (const pid_t pid : e2e::NodeProcesses())
        if (zortest::ReadFile("/proc/" + std::to_string(pid) + "/comm") == "zord\n") return pid;
    return -1;
}

// count applications at once: each logs in and asks for a message (which
// makes the kernel look at its process), then all end together.
void ApplicationsComeAndGo(int count) {
    e2e::Shared<std::atomic<int>> asked;
    std::vector<pid_t> apps;
    for (int k = 0; k < count; ++k)
        apps.push_back(nodefix::StartChild([&] {
            ZOR_ID id{};
            ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
            ZORMSG_INFO got{};
            std::snprintf(got.QueName, sizeof got.QueName, "LOCALQ");
            char* content = nullptr;
            EXPECT_NE(zor_getmsg(&id, &got, &content, 0), 0) << "the queue is empty";
            asked->fetch_add(1);
            ASSERT_TRUE(e2e::WaitFor([&] { return asked->load() == count; }, 60s));
            EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
        }));
    for (const pid_t app : apps) EXPECT_EQ(nodefix::WaitChild(app), 0);
}

TEST(LoginDescriptors, ApplicationsThatCameAndWentLeaveTheKernelItsDescriptorsAndItsPeersLine) {
    PairNode hub("HUB", nullptr);
    PairNode leaf("LEAF", nullptr);
    const int port = e2e::FreePort();
    ASSERT_NO_FATAL_FAILURE(hub.Start(HubConfig(port), kDescriptorLimit));
    const pid_t kernel = KernelOf(hub);
    ASSERT_GT(kernel, 0);
    ApplicationsComeAndGo(1);
    ASSERT_TRUE(e2e::WaitFor([&] { return floodtest::OpenDescriptors(kernel) > 0; }, 5s));
    // The ends of the first one may still be on their way.
    std::this_thread::sleep_for(500ms);
    const int atRest = floodtest::OpenDescriptors(kernel);
    std::printf("the kernel holds %d of %d descriptors at rest\n", atRest, kDescriptorLimit);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ApplicationsComeAndGo(kAtOnce);
        EXPECT_TRUE(e2e::WaitFor([&] { return floodtest::OpenDescriptors(kernel) == atRest; }, 10s))
            << floodtest::OpenDescriptors(kernel) << " held, " << atRest << " at rest";
    }

    ASSERT_NO_FATAL_FAILURE(leaf.Start(LeafConfig(port)));
    EXPECT_TRUE(e2e::WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << hub.SysLog() << leaf.SysLog();
    EXPECT_EQ(hub.SysLog().find("error 24"), std::string::npos) << hub.SysLog();
}

}  // namespace
