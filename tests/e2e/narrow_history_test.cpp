// A send window wider than the receiving node's receive history: the
// receiver refuses requests from the slots it keeps no history for. Each
// node says at registration how much history it keeps, so the sender's
// window fits before its first block: no refusal, no time-out, one log
// line that says why, and every message arrives once and in order, on the
// first line and again on the line after a reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "support/file_text.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr int kMessages = 3000;
constexpr int kWindow = 1000;
constexpr int kHistory = 100;

std::string System(int port, int history) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\nRcvHistoryMsgNum = " +
                                std::to_string(history) + "\nSendBufferNum = 200\nRecvBufferNum = 200\n");
}

const std::string kRoom = "QueRecordNum = " + std::to_string(kMessages + 100) + "\nQueSpaceSize = " +
                          std::to_string(kMessages * 2) + "\n";

void PutNumbered(PairNode& leaf, int from, int count) {
    leaf.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (int k = from; k < from + count; ++k) {
                      std::string name = "m" + std::to_string(k);
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", name, BUF_MSG, name.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, name.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << leaf.SysLog();
}

// Gets `count` messages off R, each name as it comes (so that a getter ended
// at its time limit loses none), and counts those not m<from>, m<from+1>, ...
void ExpectNumbered(PairNode& hub, const PairNode& leaf, int from, int count) {
    hub.Use();
    const std::string listing = hub.LogDir() + "/got.txt";
    zortest::WriteFile(listing, "");
    e2e::RunApp([&](ZOR_ID& id) {
        std::string text;
        const auto limit = std::chrono::steady_clock::now() + 40s;
        for (int k = 0; k < count && std::chrono::steady_clock::now() < limit; ++k) {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "R");
            char* content = nullptr;
            if (zor_getmsg(&id, &info, &content, 10) != 0) break;
            text += std::string(info.MsgName) + "\n";
            if (k % 100 == 99 || k == count - 1) zortest::WriteFile(listing, text);
        }
        zortest::WriteFile(listing, text);
    });
    const std::string text = zortest::ReadFile(listing);
    int next = 0, wrong = 0;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1, ++next)
        wrong += text.substr(at, nl - at) == "m" + std::to_string(from + next) ? 0 : 1;
    EXPECT_EQ(next, count) << leaf.SysLog();
    EXPECT_EQ(wrong, 0) << "a message came twice, out of order or not at all";
}

TEST(NarrowHistory, TheWindowFitsThePeersHistoryFromTheFirstBlockAndAfterAReconnect) {
    const int hubPort = e2e::FreePort();
    PairNode hub("HUB", nullptr), leaf("LEAF", nullptr);
    ASSERT_NO_FATAL_FAILURE(leaf.Start(
        System(e2e::FreePort(), kWindow) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
        zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                   "\nBeatTime = 5\nDeadTime = 30\nConnTime = 5\nConnWaitTime = 1\n") +
        "[SendQueue]\n" +
        zortest::SendQueue("TOHUB", "HUB", kRoom + "QueSndBlkSize = 1\nQueSndBlkTimeout = 3\nQueSndMsgNum = " +
                                               std::to_string(kWindow) + "\n")));
    // All are waiting when the line comes up, so the window fills at once.
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 0, kMessages));
    const std::string hubConfig = System(hubPort, kHistory) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" +
                                  zortest::DownNode("LEAF") + "[RecvQueue]\n" + zortest::RecvQueue("R", kRoom);
    ASSERT_NO_FATAL_FAILURE(hub.Start(hubConfig));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();
    ExpectNumbered(hub, leaf, 0, kMessages);

    // The receiving node goes away and comes back with a full queue waiting.
    hub.Use();
    ASSERT_EQ(hub.Zor({"-cstop", "-y"}).exitCode, 0) << hub.SysLog();
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) < 0; }, 60s)) << leaf.SysLog();
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, kMessages, kMessages));
    ASSERT_NO_FATAL_FAILURE(hub.Start(hubConfig));
    ExpectNumbered(hub, leaf, kMessages, kMessages);

    // The window was narrowed once, before anything was refused.
    const std::string sent = leaf.SysLog(), received = hub.SysLog();
    EXPECT_EQ(zortest::Occurrences(sent, "keeps a receive history of " + std::to_string(kHistory) + " messages"), 1)
        << sent;
    EXPECT_EQ(zortest::Occurrences(sent, "keeps no receive history"), 0) << sent;
    EXPECT_EQ(zortest::Occurrences(sent, "find snd msg time out"), 0) << sent;
    EXPECT_EQ(zortest::Occurrences(received, "msg num is not enough"), 0) << received;
}

}  // namespace
