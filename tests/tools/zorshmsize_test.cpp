// zorshmsize: the four segment sizes of a configuration, the same that the
// start command creates for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/node_fixture.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

// The lengths zor logs as it creates the segments, in the tool's order.
std::string LoggedSizes(const std::string& log) {
    // The order matters: the lines are joined in this sequence and compared with the tool's output
    // as one string.
    const std::pair<const char*, const char*> lines[] = {
        {"Creat Kernel Shared Memory, length=", "KrnlShmTbl"},
        {"Creat Api Shared Memory, length=", "ApiShmTbl"},
        {"Creat MsgQue Shared Memory, length=", "MsgShmTbl"},
        {"Creat KrnlQue Shared Memory, length=", "BqsShmTbl"}};
    std::string out;
    for (const auto& [text, table] : lines) {
        const auto at = log.find(text);
        // This text can never equal the tool's output, so the comparison fails and its message
        // names the line that was not logged.
        if (at == std::string::npos) return "missing " + std::string(text);
        const auto from = at + std::string(text).size();
        // Takes the rest of the line after the text: "Creat Api Shared Memory, length=4096"
        // becomes "ApiShmTbl size is [4096]bytes".
        out += std::string(table) + " size is [" + log.substr(from, log.find('\n', from) - from) + "]bytes\n";
    }
    return out;
}

struct Sized {
    const char* name;
    std::string config;
};

// Makes a failure show the case's name instead of the bytes of the struct.
void PrintTo(const Sized& s, std::ostream* os) { *os << s.name; }

class ShmSize : public testing::TestWithParam<Sized> {};

TEST_P(ShmSize, PrintsWhatTheStartCommandCreates) {
    nodefix::NodeDir node;
    WriteFile(node.root() + "/conf/KeshUser.Conf", GetParam().config);
    // The tool runs before the start command, while the node has no segments, so it has to work
    // the sizes out from the configuration and cannot read them from existing ones.
    const RunResult sizes = RunProgram(node.root(), ZORSHMSIZE_PATH, {});
    ASSERT_EQ(sizes.exitCode, 0) << sizes.out << node.SysLogText();
    // Sizing must leave no objects behind.
    EXPECT_TRUE(LiveObjects().empty());

    const RunResult created = RunProgram(node.root(), ZOR_PATH, {"-n0"});
    ASSERT_EQ(created.exitCode, 0) << node.SysLogText();
    EXPECT_EQ(sizes.out, LoggedSizes(node.SysLogText()));
    EXPECT_TRUE(WaitNoObjects());
}

// Each case switches on other options, so the two programs are compared beyond the smallest
// configuration. The names become test names and may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Tools, ShmSize,
    testing::Values(
        Sized{"Small", SmallConfig()},
        Sized{"EventsBuffQueueAndPublishSubscribe",
              SmallConfig("SystemEvent = SndOver\nPubSubFlag = 1\n") +
                  RecvQueue("RB", "QueSaveMode = Buff\nQueSpaceSize = 7\n") + "[Topic]\n[TopicRecord]\nTopicName = a/b\n"},
        Sized{"GateWayWithClusters",
              SmallConfig("GateWay = 1\nMaxClusMsgNum = 5\nMaxClusNodeNum = 7\n") + "[DownNode]\n" + DownNode("DN") +
                  "[ClusterQueue]\n[ClusterQueueRecord]\nClusterName = C1\nQueueName = Q1\nQueueLocate = UP\n"
                  "Weight = 1\n"}),
    [](const testing::TestParamInfo<Sized>& info) { return info.param.name; });

// Every failure is told by its text alone: scripts that run the tool read
// no status from it.
TEST(ShmSizeTool, AFailureIsToldByItsTextAndTheToolStillExitsZero) {
    struct Case {
        const char* name;
        const char* unsetVariable;   // nullptr: the environment is whole
        std::string config;          // empty: no configuration file
        std::string out;
    };
    const Case cases[] = {
        {"no message directory", "ZORMSGDIR", SmallConfig(), "get env fail\n"},
        {"no configuration", nullptr, "", "get KeshUser.Conf fail\n"},
        {"a configuration the start command refuses", nullptr, SmallConfig("ListenPort = 0\n"),
         "get KeshUser.Conf fail\n"},
        {"segments too large", nullptr, SmallConfig("SendBufferNum = 2100000\nRecvBufferNum = 2100000\n"),
         "the configuration's shared memory cannot be sized, see Pelmorix.sys\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh node each round, so that no configuration file from the previous case is found.
        nodefix::NodeDir node;
        if (!c.config.empty()) WriteFile(node.root() + "/conf/KeshUser.Conf", c.config);
        // Done after the node is made, so that making it cannot put the variable back. The change
        // is to the test's own environment, which the started program inherits.
        if (c.unsetVariable != nullptr) unsetenv(c.unsetVariable);
        const RunResult r = RunProgram(node.root(), ZORSHMSIZE_PATH, {});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(ShmSizeTool, WithoutAConfigurationItLeavesATemplate) {
    nodefix::NodeDir node;
    // This run fails for lack of a configuration, as the table above shows, so its result is not
    // looked at; only the file it leaves counts.
    RunProgram(node.root(), ZORSHMSIZE_PATH, {});
    EXPECT_FALSE(ReadFile(node.root() + "/conf/KeshUser.Conf").empty());
}

TEST(ShmSizeTool, SegmentTooLargeIsLoggedWithItsReason) {
    nodefix::NodeDir node;
    WriteFile(node.root() + "/conf/KeshUser.Conf", SmallConfig("SendBufferNum = 2100000\nRecvBufferNum = 2100000\n"));
    RunProgram(node.root(), ZORSHMSIZE_PATH, {});
    // 2147483647 is the largest signed 32-bit number. The tool's own output only points to the
    // log, so the reason has to be found there.
    EXPECT_NE(node.SysLogText().find("would be larger than 2147483647 bytes"), std::string::npos);
}

}  // namespace
}  // namespace zortest
