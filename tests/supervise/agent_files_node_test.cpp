// Configuration files both ways (I and J), paths that leave the node's
// directories, uploads that are not enabled, and the station secret.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent_node.h"
#include "supervise/agent_setting.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

std::string Binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + 7) % 256);
    return bytes;
}

class AgentFiles : public AgentNode {
protected:
    void BeforeStart() override { zortest::WriteFile(Conf(kAgentSettingFile), "UploadEnable = 1\n"); }
};

TEST_F(AgentFiles, ConfigurationRoundTripsAreByteIdentical) {
    station::Station s = Connected();
    std::string text, bytes;
    ASSERT_TRUE(s.FetchFile("KeshUser.Conf", &text, &bytes));
    EXPECT_EQ(bytes, zortest::ReadFile(Conf("KeshUser.Conf")));
    EXPECT_EQ(text, "IKeshUser.Conf_N0 " + std::to_string(bytes.size()));

    // A new file (more than one piece of the socket), then one replaced.
    for (const std::size_t size : {300000u, 5u, 0u}) {
        const std::string content = Binary(size);
        ASSERT_TRUE(s.SendFile('J', "extra.conf", content));
        ASSERT_EQ(s.ReadLine(), "\n") << size;
        ASSERT_TRUE(s.FetchFile("extra.conf", &text, &bytes));
        EXPECT_EQ(bytes, content) << size;
        EXPECT_FALSE(std::filesystem::exists(Conf("extra.conf_bak")));
        EXPECT_FALSE(std::filesystem::exists(Conf("extra.conf.part")));
    }
}

TEST_F(AgentFiles, PathsOutsideTheNodeAreRefused) {
    zortest::WriteFile(node_.root() + "/secret.txt", "outside");
    for (const std::string& body :
         {std::string("I ../secret.txt"), std::string("I ..\\secret.txt"), std::string("I /etc/passwd"),
          std::string("I c:x"), std::string("J ../x.conf 3 0"), std::string("J sub\\x.conf 3 0"),
          std::string("H /bin/../../x 3 1"), std::string("H ../x 3 1")}) {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame(body));
        s.SendRaw("abc");
        EXPECT_TRUE(s.ClosedByPeer()) << body;
    }
    EXPECT_FALSE(std::filesystem::exists(node_.root() + "/x.conf"));
    EXPECT_FALSE(std::filesystem::exists(node_.root() + "/x"));
    EXPECT_TRUE(WaitAgentUp(5s));  // the node was never stopped
}

TEST_F(AgentFiles, AnUnfinishedUploadLeavesTheOldFile) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame("J keep.conf 100 0"));
        ASSERT_TRUE(s.SendRaw("partial"));
    }  // the station goes away in the middle
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(Conf("keep.conf.part")); }, 10s));
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf_bak")));
}

TEST_F(AgentFiles, AKilledAgentLeavesTheOldFile) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFrame("J keep.conf 100 0"));
    ASSERT_TRUE(s.SendRaw("partial"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Conf("keep.conf.part")); }, 10s));
    const int agent = e2e::KernelSlotPid(2);
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGKILL), 0);
    EXPECT_TRUE(s.ClosedByPeer());
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf_bak")));
}

class AgentUploadOff : public AgentNode {};

TEST_F(AgentUploadOff, UploadsAreRefusedUnlessEnabled) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    for (const char* body : {"J keep.conf 3 0", "H /bin/zormoni 3 1"}) {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame(body));
        EXPECT_TRUE(s.ClosedByPeer()) << body;
    }
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_TRUE(WaitAgentUp(5s));
}

class AgentSecret : public AgentNode {
protected:
    void BeforeStart() override {
        zortest::WriteFile(Conf(kAgentSecretFile), "s3cret\n");
        chmod(Conf(kAgentSecretFile).c_str(), 0600);
    }
};

TEST_F(AgentSecret, AStationWithoutTheSecretIsRefusedBeforeAnyCommand) {
    {
        station::Station s = Connected();
        ASSERT_EQ(s.ReadLine().rfind("AUTH ", 0), 0u);
        ASSERT_TRUE(s.SendFrame("I KeshUser.Conf"));
        EXPECT_TRUE(s.ClosedByPeer());
    }
    {
        station::Station s = Connected();
        EXPECT_FALSE(s.Authenticate("wrong"));
        EXPECT_TRUE(s.ClosedByPeer());
    }
    station::Station s = Connected();
    ASSERT_TRUE(s.Authenticate("s3cret"));
    const auto state = s.Ask("Z");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Rows.at(0).at(2), "1");
    EXPECT_NE(node_.SysLogText().find("station without the secret refused"), std::string::npos);
}

}  // namespace
}  // namespace agenttest
