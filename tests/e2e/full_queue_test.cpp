// A receive queue that fills while a wide window streams into it: the
// receiver refuses the message it has no room for, and drops the requests
// in flight behind it, whose verify ids no longer follow on. The sender
// checks them all with the refused one, waits a moment between tries while
// the queue stays full, and sends again as soon as a getter makes room: no
// message waits out its block time-out, every one arrives once and in
// order, and the refusal is logged once, not once per try.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "support/file_text.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr int kMessages = 300;
constexpr int kRoom = 20;  // messages the receive queue holds
constexpr auto kBlockTimeout = 30s;
constexpr const char* kRefused = "ProcessMsgReq:BeginRcving error";

std::string System(int port) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\n");
}

TEST(FullQueue, AReceiveQueueThatFillsHoldsTheLineBackOnlyUntilThereIsRoom) {
    const int hubPort = e2e::FreePort();
    PairNode hub("HUB", nullptr), leaf("LEAF", nullptr);
    ASSERT_NO_FATAL_FAILURE(hub.Start(System(hubPort) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" +
                                      zortest::DownNode("LEAF") + "[RecvQueue]\n" +
                                      zortest::RecvQueue("R", "QueRecordNum = " + std::to_string(kRoom) +
                                                                  "\nQueSpaceSize = 100\n")));
    ASSERT_NO_FATAL_FAILURE(leaf.Start(
        System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
        zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                   "\nBeatTime = 5\nDeadTime = 60\nConnTime = 5\nConnWaitTime = 1\n") +
        "[SendQueue]\n" +
        zortest::SendQueue("TOHUB", "HUB",
                           "QueRecordNum = 400\nQueSpaceSize = 800\nQueSndMsgNum = 50\nQueSndBlkTimeout = " +
                               std::to_string(kBlockTimeout.count()) + "\n")));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();

    leaf.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (int k = 0; k < kMessages; ++k) {
                      std::string name = "m" + std::to_string(k);
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", name, BUF_MSG, name.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, name.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << leaf.SysLog();
    // The queue fills and the sender keeps trying for a while.
    ASSERT_TRUE(WaitFor([&] { return hub.SysLog().find(kRefused) != std::string::npos; }, 60s)) << hub.SysLog();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(zortest::Occurrences(hub.SysLog(), kRefused), 1) << "a refusal logged once per try:\n" << hub.SysLog();

    // A getter makes room: the rest follows well within one block time-out.
    hub.Use();
    const std::string listing = hub.LogDir() + "/got.txt";
    const auto started = std::chrono::steady_clock::now();
    e2e::RunApp([&](ZOR_ID& id) {
        std::string text;
        for (int k = 0; k < kMessages && std::chrono::steady_clock::now() - started < 2 * kBlockTimeout; ++k) {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "R");
            char* content = nullptr;
            if (zor_getmsg(&id, &info, &content, 10) != 0) break;
            text += std::string(info.MsgName) + "\n";
            if (k % 20 == 19) zortest::WriteFile(listing, text);
        }
        zortest::WriteFile(listing, text);
    });
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string text = zortest::ReadFile(listing);
    int next = 0, wrong = 0;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++next)
        wrong += text.substr(at, nl - at) == "m" + std::to_string(next) ? 0 : 1;
    EXPECT_EQ(next, kMessages) << leaf.SysLog();
    EXPECT_EQ(wrong, 0) << "a message came twice, out of order or not at all";
    EXPECT_LT(took, kBlockTimeout / 3) << "the line waited for a block time-out\n" << leaf.SysLog();
    EXPECT_EQ(zortest::Occurrences(leaf.SysLog(), "find snd msg time out"), 0) << leaf.SysLog();
}

}  // namespace
