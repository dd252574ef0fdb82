// Upload with upgrade: every file is received and checked while the node
// runs, then the node stops, a program and the agent itself are replaced
// (the agent through "__UPT__" and zord's "T" mode) and the node comes back;
// an upload that breaks off, whose agent is killed or that brings a wrong
// digest changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent_node.h"
#include "crypt/sha256.h"
#include "supervise/agent_setting.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBuildBin = std::string(ZOR_BUILD_HOME) + "/bin/";

class AgentUpgrade : public AgentNode {
protected:
    // The programs an upload replaces are copies of the node's own: a link
    // that leads out of the node is never written.
    void BeforeStart() override {
        zortest::WriteFile(Conf(kAgentSettingFile), "UploadEnable = 1\n");
        for (const char* program : {"zormoni", "zord"}) {
            fs::remove(Home("bin/") + program);
            fs::copy_file(kBuildBin + program, Home("bin/") + program);
            chmod((Home("bin/") + program).c_str(), 0755);
        }
    }
    bool IsLink(const std::string& name) const { return fs::is_symlink(Home(name)); }
    // Nothing was replaced or left behind, and the node ran on all along.
    void ExpectUntouched(int kernelBefore) {
        EXPECT_EQ(zortest::ReadFile(Home("bin/zormoni")), zortest::ReadFile(kBuildBin + "zormoni"));
        EXPECT_EQ(zortest::ReadFile(Home("bin/zord")), zortest::ReadFile(kBuildBin + "zord"));
        for (const auto& entry : fs::directory_iterator(Home("bin"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            EXPECT_EQ(name.find("_bak"), std::string::npos) << name;
            EXPECT_EQ(name.find("__UPT__"), std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(Home("bin/extra.txt")));
        EXPECT_TRUE(WaitAgentUp(30s)) << node_.SysLogText();
        EXPECT_EQ(e2e::KernelSlotPid(1), kernelBefore);
    }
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
    struct stat st {};
    ASSERT_EQ(stat(Home("bin/zormoni").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // the replaced file's mode
    EXPECT_NE(node_.SysLogText().find("in place, node started again"), std::string::npos);
    EXPECT_FALSE(IsLink("bin/zorsupervise"));  // put in place by zord -T
    EXPECT_EQ(zortest::ReadFile(Home("bin/zorsupervise")), agent);
    EXPECT_FALSE(fs::exists(Home("bin/zorsupervise__UPT__")));
    EXPECT_FALSE(fs::exists(Home("BIN")));
}

TEST_F(AgentUpgrade, ABrokenUploadLeavesTheNodeAsItWas) {
    const int kernel = e2e::KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    const std::string moni = "a new monitor";
    {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFile('H', "/bin/zormoni", moni, 2));
        ASSERT_TRUE(s.SendFrame("H /bin/zord 100000 2 " + std::string(64, '0')));
        ASSERT_TRUE(s.SendRaw("only a part"));
    }  // the station goes away in the middle of the second file
    ASSERT_TRUE(WaitFor([&] { return node_.SysLogText().find("upload aborted after 1 of 2 files") != std::string::npos; },
                        30s));
    ExpectUntouched(kernel);
}

TEST_F(AgentUpgrade, AKilledAgentReplacesNothing) {
    const int kernel = e2e::KernelSlotPid(1);
    const int agent = e2e::KernelSlotPid(2);
    ASSERT_GT(kernel, 0);
    ASSERT_GT(agent, 0);
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/zormoni", "a new monitor", 2));
    ASSERT_TRUE(s.SendFrame("H /bin/zord 100000 2 " + std::string(64, '0')));
    ASSERT_TRUE(s.SendRaw("only a part"));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Home("bin/zord.part")); }, 30s));
    ASSERT_EQ(kill(agent, SIGKILL), 0);
    EXPECT_TRUE(s.ClosedByPeer());
    EXPECT_EQ(zortest::ReadFile(Home("bin/zormoni")), zortest::ReadFile(kBuildBin + "zormoni"));
    EXPECT_EQ(zortest::ReadFile(Home("bin/zord")), zortest::ReadFile(kBuildBin + "zord"));
    EXPECT_EQ(e2e::KernelSlotPid(1), kernel);
    EXPECT_EQ(kill(kernel, 0), 0);  // the node runs on
}

TEST_F(AgentUpgrade, AWrongDigestInAnyFileReplacesNothing) {
    const int kernel = e2e::KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/zormoni", "a new monitor", 2));
    ASSERT_TRUE(s.SendFile('H', "/bin/zord", "a new kernel", 2,
                           zorcrypt::HexText(zorcrypt::Sha256Of(zorcrypt::Bytes("another kernel")))));
    EXPECT_TRUE(s.ClosedByPeer(60s));
    EXPECT_NE(node_.SysLogText().find("does not match its SHA-256 digest"), std::string::npos);
    ExpectUntouched(kernel);
}

TEST_F(AgentUpgrade, AnotherFrameInsideAnUploadAbortsIt) {
    const int kernel = e2e::KernelSlotPid(1);
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/extra.txt", "abc", 2));
    ASSERT_TRUE(s.SendFrame("Z"));
    EXPECT_TRUE(s.ClosedByPeer(60s));
    ExpectUntouched(kernel);
}

}  // namespace
}  // namespace agenttest
