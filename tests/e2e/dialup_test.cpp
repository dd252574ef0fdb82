// On-demand lines between nodes started by `zor`, with the fake dialer: a
// node DIALER has a DYCON line to HUB1 and DIAL lines to HUB2 and HUB3.
// Messages waiting in its send queues bring the DYCON line up, and dial and
// bring up one DIAL line at a time; once the messages are gone each line is
// asked to close after the idle rounds, the kernel closes it, and the DIAL
// connection is hung up before the next DIAL line is dialled. The password
// of the dial shows in no process's command line or environment and in no
// log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "monitor/fake_dialer_dir.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr const char* kDialPassword = "Dial-Pw-4711";
constexpr int kHub1Line = 1, kHub2Line = 2;

std::string HubConfig(const std::string& name, int port) {
    return e2e::TracedLinkSystem(port) + "[SelfNode]\nLocalNodeName = " + name + "\n[DownNode]\n" +
           zortest::DownNode("DIALER") + "[RecvQueue]\n" + zortest::RecvQueue("R");
}

std::string UpLine(const std::string& name, const char* type, int port, const std::string& user,
                   const std::string& password) {
    return zortest::UpNode(name, "LineType = " + std::string(type) + "\nNodeIP = 127.0.0.1\nConnPort = " +
                                     std::to_string(port) + "\nConnTime = 10\nConnWaitTime = 1\n" +
                                     "UserName = " + user + "\nPassWord = " + password + "\n");
}

std::string DialerConfig(int hub1, int hub2, int hub3) {
    return e2e::TracedLinkSystem(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = DIALER\n[UpNode]\n" +
           UpLine("HUB1", "DYCON", hub1, "", "") + UpLine("HUB2", "DIAL", hub2, "dialuser", kDialPassword) +
           UpLine("HUB3", "DIAL", hub3, "user3", "pw3") + "[SendQueue]\n" + zortest::SendQueue("SQ1", "HUB1") +
           zortest::SendQueue("SQ2", "HUB2") + zortest::SendQueue("SQ3", "HUB3") + "[RecvQueue]\n" +
           zortest::RecvQueue("R");
}

void Put(const char* queue) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string body = "waiting";
                  ZORMSG_INFO info = e2e::Attributes(queue, "m1", BUF_MSG, body.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
              }),
              0);
}

// The waiting message reached the hub's queue R over the line that came up.
void ExpectArrived(const PairNode& hub) {
    hub.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "R");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &content, 60), 0) << id.zorerrno;
                  EXPECT_EQ(std::string(info.MsgName), "m1");
                  EXPECT_EQ(std::string(content, info.MsgLen), "waiting");
              }),
              0)
        << hub.SysLog();
}

// Where each of the texts is found in order in text, or false.
bool InOrder(const std::string& text, std::initializer_list<std::string> parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

TEST(DialUp, OnDemandLinesComeUpWhileMessagesWaitAndCloseAfterTheIdleRounds) {
    FakeDialerDir dialer;
    dialer.Set("auto-connect");
    dialer.Set("dial-hold-ms", "1500");
    PairNode hub1("HUB1", nullptr), hub2("HUB2", nullptr), node("DIALER", nullptr);
    const int port1 = e2e::FreePort(), port2 = e2e::FreePort(), port3 = e2e::FreePort();
    ASSERT_NO_FATAL_FAILURE(hub1.Start(HubConfig("HUB1", port1)));
    ASSERT_NO_FATAL_FAILURE(hub2.Start(HubConfig("HUB2", port2)));
    ASSERT_NO_FATAL_FAILURE(node.Start(DialerConfig(port1, port2, port3)));

    // Nothing waits: no line is connected and nothing is dialled.
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(node.LineIn(SIP_CONNECTED), -1);
    EXPECT_TRUE(dialer.Calls().empty());

    node.Use();
    ASSERT_NO_FATAL_FAILURE(Put("SQ2"));
    ASSERT_NO_FATAL_FAILURE(Put("SQ3"));
    ASSERT_NO_FATAL_FAILURE(Put("SQ1"));

    // The first dial holds: meanwhile no process shows the password.
    ASSERT_TRUE(WaitFor([&] { return !dialer.Read("passwords").empty(); }, 30s)) << node.SysLog();
    EXPECT_EQ(AllProcText("cmdline").find(kDialPassword), std::string::npos);
    EXPECT_EQ(AllProcText("environ").find(kDialPassword), std::string::npos);
    EXPECT_EQ(dialer.Read("passwords"), std::string("HUB2 ") + kDialPassword + "\n");

    ASSERT_TRUE(WaitFor([&] { return node.ReadLines().stats[kHub1Line] == SIP_CONNECTED; }, 60s)) << node.SysLog();
    ASSERT_TRUE(WaitFor([&] { return node.ReadLines().stats[kHub2Line] == SIP_CONNECTED; }, 60s)) << node.SysLog();
    EXPECT_EQ(hub2.LineIn(SIP_CONNECTED), 1) << hub2.SysLog();
    EXPECT_EQ(dialer.Calls(), (std::vector<std::string>{"dialled HUB2 dialuser"}));

    // The messages for HUB1 and HUB2 leave over their lines (once HUB2's
    // queue is empty its line is hung up); HUB3's still waits for its turn.
    ASSERT_NO_FATAL_FAILURE(ExpectArrived(hub1));
    ASSERT_NO_FATAL_FAILURE(ExpectArrived(hub2));
    node.Use();
    const std::string hub3Dialled = "dialled HUB3 user3";
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto calls = dialer.Calls();
            return std::find(calls.begin(), calls.end(), hub3Dialled) != calls.end();
        },
        150s))
        << node.Trace("zormoni.dbg");
    EXPECT_EQ(dialer.Calls(), (std::vector<std::string>{"dialled HUB2 dialuser", "hangup h-HUB2", hub3Dialled}));
    EXPECT_FALSE(dialer.Connected("HUB2"));

    const std::string trace = node.Trace("zormoni.dbg");
    for (const char* hub : {"HUB1", "HUB2"}) {
        const std::string tag = std::string("DyConMoni [") + hub + "] tag ";
        EXPECT_TRUE(InOrder(trace, {tag + "0 -> 1", tag + "1 -> 2", tag + "3 -> 0"})) << hub << "\n" << trace;
    }
    const PairNode::Lines lines = node.ReadLines();
    EXPECT_EQ(lines.stats[kHub1Line], SIP_DISCONNECTED);
    EXPECT_EQ(lines.stats[kHub2Line], SIP_DISCONNECTED);

    // No log of the node holds the password.
    for (const auto& file : std::filesystem::directory_iterator(node.LogDir()))
        EXPECT_EQ(zortest::ReadFile(file.path().string()).find(kDialPassword), std::string::npos) << file.path();
}

}  // namespace
