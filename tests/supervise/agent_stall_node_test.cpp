// A station that stops reading, or sends half a header, delays neither
// another station nor the node's message flow.
#include <gtest/gtest.h>

#include <cstring>

#include "agent_node.h"
#include "supervise/agent_frame.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

class AgentStall : public AgentNode {};

TEST_F(AgentStall, StalledStationsDelayNobody) {
    PutMessages("RQD", std::string(40, 'n'), 20);

    // Half a header, then silence.
    station::Station half = Connected();
    ASSERT_TRUE(half.SendRaw(std::string(20, '1')));

    // Many detail listings asked for and never read: their replies fill
    // every buffer between the agent and this station.
    station::Station deaf = Connected();
    std::string requests;
    for (int k = 0; k < 3000; ++k) requests += FrameHeader(5) + "C 1 1";
    ASSERT_TRUE(deaf.SendRaw(requests));

    // Another station is served, and messages still flow through the node.
    station::Station other = Connected();
    for (int k = 0; k < 3; ++k) {
        const auto reply = other.Ask("C 1 1");
        ASSERT_TRUE(reply) << k;
        EXPECT_EQ(reply->Details.size(), 20u);
    }
    EXPECT_EQ(RunApp([](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "RQA");
                  std::snprintf(info.MsgName, sizeof info.MsgName, "through");
                  info.PriorNo = 4;
                  info.Expiry = -1;
                  char body[] = "flow";
                  info.MsgLen = 4;
                  ASSERT_EQ(zor_putmsg(&id, &info, body, 10), 0) << id.zorerrno;
                  ZORMSG_INFO got{};
                  std::snprintf(got.QueName, sizeof got.QueName, "RQA");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &got, &content, 10), 0) << id.zorerrno;
                  EXPECT_STREQ(got.MsgName, "through");
              }),
              0);

    // The half header's slot is closed once its time-out fires.
    EXPECT_TRUE(half.ClosedByPeer(120s));
}

}  // namespace
}  // namespace agenttest
