// A node started by the real zor of this build with the supervision agent
// on, in a home of its own (bin/ holds links to the build's programs, so an
// upload replaces a link, never a build output), and a station's port.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "e2e/e2e_node.h"
#include "station.h"
#include "support/node_fixture.h"

namespace agenttest {

using e2e::WaitFor;

// Publish/subscribe sections: publish queue PQ1, subscription queue SQ1,
// topics news/sport and weather.
inline constexpr const char* kPubSubSections =
    "[Pub_Sub]\nMaxTopicNum = 10\nSubCtrlQRecordNum = 10\nMaxSubNum = 10\n"
    "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ1\nQueRecordNum = 10\nQueSpaceSize = 20\n"
    "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ1\nQueRecordNum = 10\nQueSpaceSize = 20\n"
    "[Topic]\n[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = weather\n";

class AgentNode : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Files written into the node's directories before the start.
    virtual void BeforeStart() {}
    // Lines added to [System], and sections added at the end.
    virtual std::string SystemExtra() const { return ""; }
    virtual std::string SectionsExtra() const { return ""; }

    std::string Conf(const std::string& name) const { return node_.root() + "/conf/" + name; }
    std::string Home(const std::string& name) const { return node_.root() + "/home/" + name; }
    // Runs zor (or zor with args) in the node's directory; its exit code.
    int RunZor(const std::vector<std::string>& args, std::string* out = nullptr);
    // True once a station can connect and get the node state report (with
    // the secret of the configuration directory when there is one).
    bool WaitAgentUp(std::chrono::seconds limit);
    // A connected station that has proved the node's secret.
    station::Station Connected();
    // A connected station that has proved nothing.
    station::Station Unproven();
    std::string Secret() const;
    // Runs body as an application logged in to the node, in a child.
    int RunApp(const std::function<void(ZOR_ID&)>& body);
    void PutMessages(const char* queue, const std::string& prefix, int count);

    nodefix::NodeDir node_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace agenttest
