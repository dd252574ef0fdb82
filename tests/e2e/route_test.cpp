// Three nodes started by `zor` on 127.0.0.1: LEAF logs in to HUB, HUB to
// TOP. LEAF reaches TOP only through HUB, by its route "TOP" by HUB. While
// the HUB–TOP line is down, HUB drops what LEAF sends for TOP (no next hop)
// and keeps nothing queued for TOP; once TOP is back, HUB's own window to
// TOP takes the line again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/syspkt_records.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

std::string UpLine(const std::string& name, int port) {
    return zortest::UpNode(name, "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(port) +
                                     "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n");
}

void Put(const char* queue, const std::string& body) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string data = body;
                  ZORMSG_INFO info = e2e::Attributes(queue, body, BUF_MSG, data.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, data.data(), 60), 0) << id.zorerrno;
              }),
              0);
}

// Gets a message with that body from R within the wait.
void Get(const std::string& body, int waitSeconds) {
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info = e2e::Attributes("R", body, BUF_MSG, 0);
                  char* got = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &got, waitSeconds), 0) << id.zorerrno;
                  ASSERT_EQ(std::string(got, static_cast<std::size_t>(info.MsgLen)), body);
              }),
              0);
}

// Lines of a node in state 2.
int Connected(const PairNode& node) {
    const PairNode::Lines lines = node.ReadLines();
    int n = 0;
    for (int i = 1; i < lines.count; ++i) n += lines.stats[i] == SIP_CONNECTED ? 1 : 0;
    return n;
}

// Routed packets waiting on HUB's default queue of TOP (ANP row 2: LEAF is
// its down node, TOP its only up node, row 1).
int RoutedWaitingForTop(const PairNode& hub) {
    hub.Use();
    return e2e::ReadTables<int>([] {
        const auto* queues = reinterpret_cast<const DefaultQue*>(View().Msg.DefaultQue);
        return queues[1].RoutedLinkHandle.Num;
    });
}

TEST(Route, MessagesReachANodeTwoHopsAwayAndTheFarLinesLossDropsWhatWouldCrossIt) {
    PairNode top("TOP", nullptr), hub("HUB", nullptr), leaf("LEAF", nullptr);
    const int topPort = e2e::FreePort(), hubPort = e2e::FreePort();
    const std::string topConfig = e2e::TracedLinkSystem(topPort) + "[SelfNode]\nLocalNodeName = TOP\n[DownNode]\n" +
                                  zortest::DownNode("HUB") + "[RecvQueue]\n" + zortest::RecvQueue("R");
    ASSERT_NO_FATAL_FAILURE(top.Start(topConfig));
    ASSERT_NO_FATAL_FAILURE(hub.Start(e2e::TracedLinkSystem(hubPort) + "[SelfNode]\nLocalNodeName = HUB\n[UpNode]\n" +
                                      UpLine("TOP", topPort) + "[DownNode]\n" + zortest::DownNode("LEAF") +
                                      "[SendQueue]\n" + zortest::SendQueue("HUBTOTOP", "TOP") + "[RecvQueue]\n" +
                                      zortest::RecvQueue("R")));
    ASSERT_NO_FATAL_FAILURE(leaf.Start(e2e::TracedLinkSystem(e2e::FreePort()) +
                                       "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
                                       UpLine("HUB", hubPort) + "[SendQueue]\n" +
                                       zortest::SendQueue("TOTOP", "TOP") +
                                       "[Route]\n[RouteRecord]\nDestName = TOP\nRouteNodeName = HUB\n" +
                                       "[RecvQueue]\n" + zortest::RecvQueue("R")));
    // HUB's line 1 goes to TOP, LEAF has a down-node slot.
    ASSERT_TRUE(WaitFor([&] { return Connected(hub) == 2 && hub.ReadLines().stats[1] == SIP_CONNECTED; }, 60s))
        << hub.SysLog();

    leaf.Use();
    for (const char* body : {"first", "second", "third"}) ASSERT_NO_FATAL_FAILURE(Put("TOTOP", body));
    top.Use();
    for (const char* body : {"first", "second", "third"}) ASSERT_NO_FATAL_FAILURE(Get(body, 60)) << hub.SysLog();

    // TOP goes: HUB's line to it is lost; what LEAF sends for TOP now has no
    // next hop at HUB and is dropped there, nothing waits for TOP.
    ASSERT_EQ(top.Zor({"-cstop", "-y"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return hub.ReadLines().stats[1] != SIP_CONNECTED; }, 30s));
    leaf.Use();
    ASSERT_NO_FATAL_FAILURE(Put("TOTOP", "while-down"));
    ASSERT_TRUE(WaitFor([&] { return hub.Trace("zord.dbg").find("zor_onrouted: can't find the valid default que") !=
                                     std::string::npos; },
                        30s))
        << hub.SysLog();
    EXPECT_EQ(RoutedWaitingForTop(hub), 0);

    // TOP is back: HUB's window to TOP chooses the line again and delivers.
    ASSERT_NO_FATAL_FAILURE(top.Start(topConfig));
    ASSERT_TRUE(WaitFor([&] { return hub.ReadLines().stats[1] == SIP_CONNECTED; }, 60s)) << hub.SysLog();
    hub.Use();
    ASSERT_NO_FATAL_FAILURE(Put("HUBTOTOP", "from-hub"));
    top.Use();
    ASSERT_NO_FATAL_FAILURE(Get("from-hub", 60)) << hub.SysLog();
    // And LEAF's next message crosses both lines again.
    leaf.Use();
    ASSERT_NO_FATAL_FAILURE(Put("TOTOP", "after"));
    top.Use();
    ASSERT_NO_FATAL_FAILURE(Get("after", 60)) << hub.SysLog();

    for (PairNode* node : {&leaf, &hub, &top}) EXPECT_EQ(node->Zor({"-cstop", "-y"}).exitCode, 0);
}

}  // namespace
