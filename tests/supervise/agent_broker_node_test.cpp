// The topic report and its clear action against the node's real broker: a
// subscription made through the client library shows under its topic and
// the clear cancels it in the broker's table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "agent_node.h"

namespace agenttest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class AgentBroker : public AgentNode {
protected:
    void BeforeStart() override {
        std::filesystem::create_symlink(std::string(ZOR_BUILD_HOME) + "/bin/zorpsbroker", Home("bin/zorpsbroker"));
    }
    std::string SystemExtra() const override { return "PubSubFlag = 1\n"; }
    std::string SectionsExtra() const override {
        return kPubSubSections;
    }
};

// "t:i:s" into the three fields a selector takes.
std::string IdFields(std::string text) {
    for (char& c : text)
        if (c == ':') c = ' ';
    return text;
}

TEST_F(AgentBroker, TopicClearCancelsSubscription) {
    // A persistent subscription outlives the application's logout.
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "SQ1");
                  info.Expiry = -1;
                  ZORPS_INFO ps{};
                  std::snprintf(ps.TopicName, sizeof ps.TopicName, "news/sport");
                  ps.persistFlag = 1;
                  ASSERT_EQ(zor_sub(&id, &info, &ps), 0) << id.zorerrno;
              }),
              0);
    station::Station s = Connected();
    const auto topics = s.Ask("R 0 1");
    ASSERT_TRUE(topics);
    EXPECT_EQ(topics->Rows, (Rows{{"news", "0"}, {"sport", "1"}, {"weather", "0"}}));
    ASSERT_EQ(topics->Details.size(), 1u);
    const std::vector<std::string>& sub = topics->Details[0];
    ASSERT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub[0], "SQ1");
    EXPECT_EQ(sub[2], "1");  // persistent

    // The queue reports over the real broker's queues: nothing waits.
    const auto pub = s.Ask("O 0 1");
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->Rows, (Rows{{"ZOR_DefaultPubQ", "0"}, {"PQ1", "0"}}));
    const auto ctrl = s.Ask("P");
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(ctrl->Rows, (Rows{{"0"}}));

    const auto cleared = s.Ask("RV0 1;2 x 0 0 0 " + IdFields(sub[1]) + " x 0");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->Rows, (Rows{{"news", "0"}, {"sport", "0"}, {"weather", "0"}}));
    EXPECT_TRUE(cleared->Details.empty());
}

}  // namespace
}  // namespace agenttest
