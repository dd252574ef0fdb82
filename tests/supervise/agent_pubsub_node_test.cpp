// The publish/subscribe reports over the tables the start command builds:
// publish and subscription queues, the subscription-control queue and the
// topic tree. The broker is a stand-in that only runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agent_node.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class AgentPubSub : public AgentNode {
protected:
    void BeforeStart() override { std::filesystem::create_symlink(STANDIN_PSBROKER, Home("bin/zorpsbroker")); }
    std::string SystemExtra() const override { return "PubSubFlag = 1\n"; }
    std::string SectionsExtra() const override {
        return kPubSubSections;
    }
};

TEST_F(AgentPubSub, QueuesAndTopics) {
    station::Station s = Connected();
    // The receive-queue listing leaves EVENT and the publish/subscribe rows out.
    const auto queues = s.Ask("C");
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->Rows, (Rows{{"RQA", "0", "0", "0"}, {"RQD", "0", "0", "0"}}));

    const auto pub = s.Ask("O 0 1");
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->Flag, '0');  // nothing published
    EXPECT_EQ(pub->Rows, (Rows{{"ZOR_DefaultPubQ", "0"}, {"PQ1", "0"}}));
    const auto sub = s.Ask("Q");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->Rows, (Rows{{"ZOR_DefaultSubQ", "0"}, {"SQ1", "0"}}));
    const auto ctrl = s.Ask("P");
    ASSERT_TRUE(ctrl);
    EXPECT_EQ(ctrl->Flag, '0');
    EXPECT_EQ(ctrl->Rows, (Rows{{"0"}}));

    // The descriptor counts list every receive queue, the publish and
    // subscription queues and the subscription-control queue included.
    const auto des = s.Ask("Y");
    ASSERT_TRUE(des);
    std::vector<std::string> names;
    for (const auto& row : des->Rows) names.push_back(row.at(0));
    for (const char* name : {"RQA", "RQD", "ZOR_DefaultPubQ", "PQ1", "ZOR_DefaultSubQ", "SQ1"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    const auto topics = s.Ask("R 0 1");
    ASSERT_TRUE(topics);
    EXPECT_EQ(topics->Flag, '0');  // no subscriptions yet
    EXPECT_EQ(topics->Rows, (Rows{{"news", "0"}, {"sport", "0"}, {"weather", "0"}}));
}

}  // namespace
}  // namespace agenttest
