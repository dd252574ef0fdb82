// Upload with upgrade: every file is received and checked while the node
// runs, then the node stops, a program and the agent itself are replaced
// (the agent through "__UPT__" and zord's "T" mode, keeping its owner and
// mode) and the node comes back; a node that does not come back on the new
// files gets every old one back and runs again; an upload that breaks off,
// whose agent is killed, that brings a wrong digest or names one file twice
// changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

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
    // The node's programs are the build's and nothing is left of an upload.
    void ExpectOriginalFiles(const std::string& dir = "bin") {
        EXPECT_EQ(zortest::ReadFile(Home("bin/zormoni")), zortest::ReadFile(kBuildBin + "zormoni"));
        EXPECT_EQ(zortest::ReadFile(Home("bin/zord")), zortest::ReadFile(kBuildBin + "zord"));
        for (const auto& entry : fs::directory_iterator(Home(dir))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            EXPECT_EQ(name.find("_bak"), std::string::npos) << name;
            EXPECT_EQ(name.find("__UPT__"), std::string::npos) << name;
        }
        EXPECT_FALSE(fs::exists(Home("bin/extra.txt")));
    }
    // Nothing was replaced or left behind, and the node ran on all along.
    void ExpectUntouched(int kernelBefore) {
        ExpectOriginalFiles();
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

// A kernel that ends at once never serves: the station gets no reply, and
// the old kernel and agent are back and running.
TEST_F(AgentUpgrade, ANodeThatDoesNotComeBackGetsEveryOldFileBack) {
    const int kernelBefore = e2e::KernelSlotPid(1);
    ASSERT_GT(kernelBefore, 0);
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/zord", "#!/bin/sh\nexit 3\n", 2));
    ASSERT_TRUE(s.SendFile('H', "/bin/zorsupervise", zortest::ReadFile(kBuildBin + "zorsupervise"), 2));
    EXPECT_EQ(s.ReadLine(300s), "") << "a failed upgrade is not answered as done";
    EXPECT_TRUE(s.ClosedByPeer(1s));

    ASSERT_TRUE(WaitAgentUp(60s)) << node_.SysLogText();
    const std::string log = node_.SysLogText();
    EXPECT_NE(log.find("every file put back, node started again"), std::string::npos) << log;
    EXPECT_EQ(log.find("in place"), std::string::npos) << log;
    ExpectOriginalFiles();
    struct stat st {};
    ASSERT_EQ(stat(Home("bin/zord").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(IsLink("bin/zorsupervise"));
    const int kernel = e2e::KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    EXPECT_NE(kernel, kernelBefore);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(kernel) + "/exe"), fs::canonical(Home("bin/zord")));
}

// The agent's program keeps the owner and mode it had, though the file the
// kernel puts in its place is written by the agent.
class AgentSelfUpgrade : public AgentUpgrade {
protected:
    static constexpr uid_t kOwner = 4321;
    void BeforeStart() override {
        AgentUpgrade::BeforeStart();
        const std::string agent = Home("bin/zorsupervise");
        fs::remove(agent);
        fs::copy_file(kBuildBin + "zorsupervise", agent);
        ASSERT_EQ(chown(agent.c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(chmod(agent.c_str(), 0755), 0);
    }
};

TEST_F(AgentSelfUpgrade, KeepsTheAgentsOwnerAndMode) {
    struct stat before {};
    ASSERT_EQ(stat(Home("bin/zorsupervise").c_str(), &before), 0);
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/bin/zorsupervise", zortest::ReadFile(kBuildBin + "zorsupervise"), 1));
    EXPECT_EQ(s.ReadLine(300s), "\n") << node_.SysLogText();
    ASSERT_TRUE(WaitAgentUp(60s)) << node_.SysLogText();

    struct stat after {};
    ASSERT_EQ(stat(Home("bin/zorsupervise").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the program was replaced";
    EXPECT_EQ(after.st_uid, kOwner);
    EXPECT_EQ(after.st_gid, kOwner);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    ExpectOriginalFiles();
}

// A link and the file it leads to are one file: an upload naming both is
// refused, saying both names, and the file keeps its bytes, owner and mode.
TEST_F(AgentUpgrade, AFileNamedTwiceIsRefused) {
    const int kernel = e2e::KernelSlotPid(1);
    fs::create_directory(Home("share"));
    zortest::WriteFile(Home("share/libx.so.1"), "the old library");
    ASSERT_EQ(chown(Home("share/libx.so.1").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(Home("share/libx.so.1").c_str(), 0644), 0);
    fs::create_symlink("libx.so.1", Home("share/libx.so"));

    station::Station s = Connected();
    ASSERT_TRUE(s.SendFile('H', "/share/libx.so.1", "the new library", 2));
    ASSERT_TRUE(s.SendFile('H', "/share/libx.so", "the newer library", 2));
    EXPECT_TRUE(s.ClosedByPeer(60s));
    const std::string log = node_.SysLogText();
    EXPECT_NE(log.find("upload of [share/libx.so] (it names the file of [share/libx.so.1] again) refused"),
              std::string::npos)
        << log;
    EXPECT_EQ(zortest::ReadFile(Home("share/libx.so.1")), "the old library");
    EXPECT_TRUE(IsLink("share/libx.so"));
    struct stat st {};
    ASSERT_EQ(stat(Home("share/libx.so.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ExpectOriginalFiles("share");
    EXPECT_TRUE(WaitAgentUp(30s)) << node_.SysLogText();
    EXPECT_EQ(e2e::KernelSlotPid(1), kernel);
}

}  // namespace
}  // namespace agenttest
