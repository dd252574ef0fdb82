// Upload with upgrade: the node stops, a program and the agent itself are
// replaced (the agent through "__UPT__" and zord's "T" mode), and the node
// comes back; an aborted upload starts the node again.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_node.h"
#include "supervise/agent_setting.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBuildBin = std::string(ZOR_BUILD_HOME) + "/bin/";

class AgentUpgrade : public AgentNode {
protected:
    void BeforeStart() override { zortest::WriteFile(Conf(kAgentSettingFile), "UploadEnable = 1\n"); }
    bool IsLink(const std::string& name) const { return fs::is_symlink(Home(name)); }
};

TEST_F(AgentUpgrade, TwoFilesReplaceAProgramAndTheAgent) {
    const std::string moni = zortest::ReadFile(kBuildBin + "zormoni");
    const std::string agent = zortest::ReadFile(kBuildBin + "zorsupervise");
    ASSERT_FALSE(moni.empty());
    ASSERT_FALSE(agent.empty());
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/zormoni", moni, 2));
    // The name in another case and with the old ending still names the agent.
    ASSERT_TRUE(s.SendFile('H', "\\BIN\\ZorSupervise.EXE", agent, 2));
    EXPECT_EQ(s.ReadLine(120s), "\n");
    EXPECT_TRUE(s.ClosedByPeer());

    ASSERT_TRUE(WaitAgentUp(120s)) << node_.SysLogText();
    EXPECT_FALSE(IsLink("bin/zormoni"));
    EXPECT_EQ(zortest::ReadFile(Home("bin/zormoni")), moni);
    EXPECT_FALSE(IsLink("bin/zorsupervise"));  // put in place by zord -T
    EXPECT_EQ(zortest::ReadFile(Home("bin/zorsupervise")), agent);
    EXPECT_FALSE(fs::exists(Home("bin/zorsupervise__UPT__")));
    EXPECT_FALSE(fs::exists(Home("BIN")));
}

TEST_F(AgentUpgrade, AnAbortedUploadStartsTheNodeAgain) {
    const std::string moni = zortest::ReadFile(kBuildBin + "zormoni");
    {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFile('H', "/bin/zormoni", moni, 2));
        ASSERT_TRUE(s.SendFrame("H /bin/zord 100000 2"));
        ASSERT_TRUE(s.SendRaw("only a part"));
    }  // the station goes away in the middle of the second file
    // The node comes back, with the old zord and no partial file.
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Home("bin/zord.part")); }, 60s));
    ASSERT_TRUE(WaitAgentUp(120s)) << node_.SysLogText();
    EXPECT_TRUE(IsLink("bin/zord"));
    EXPECT_NE(node_.SysLogText().find("upload aborted after 1 of 2 files"), std::string::npos);
}

TEST_F(AgentUpgrade, AnotherFrameInsideAnUploadAbortsIt) {
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/extra.txt", "abc", 2));
    ASSERT_TRUE(s.SendFrame("Z"));
    EXPECT_TRUE(s.ClosedByPeer(120s));
    ASSERT_TRUE(WaitAgentUp(120s)) << node_.SysLogText();
    EXPECT_EQ(zortest::ReadFile(Home("bin/extra.txt")), "abc");
}

}  // namespace
}  // namespace agenttest
