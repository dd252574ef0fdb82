// Configurations that no node can use - a port out of range, for the node or
// for a companion it turns on, a queue or table of no records, a NUL byte in
// the file - are refused with their reason by the start command (on its
// console) and by the configuration API (in the error log), whether the
// file comes in that way or the API's edits would save it.
#include <string>
#include <vector>

#include "confapi_fixture.h"
#include "zor/zor_test_util.h"

namespace confapitest {
namespace {

// The fixture configuration with the System fields given (a field given
// again replaces the fixture's) and the text replacements applied.
struct Spoilt {
    const char* name;
    std::string system;                                       // extra System lines
    std::vector<std::pair<std::string, std::string>> replace;  // in the text
    std::string reason;                                       // as logged and printed
};

std::string Apply(const Spoilt& c) {
    std::string text = FixtureText();
    const std::string head = "[System]\n";
    text.insert(head.size(), c.system);
    for (const auto& [from, to] : c.replace) {
        const auto at = text.find(from);
        if (at == std::string::npos) ADD_FAILURE() << c.name << ": no " << from;
        else text.replace(at, from.size(), to);
    }
    return text;
}

const std::vector<Spoilt>& Cases() {
    static const std::vector<Spoilt> cases{
        {"ListenPortAboveRange", "ListenPort = 70000\n", {}, "ListenPort is 70000, it must lie in [101, 65535]"},
        {"ListenPortZero", "ListenPort = 0\n", {}, "ListenPort is 0, it must lie in [101, 65535]"},
        {"ListenPortNegative", "ListenPort = -1\n", {}, "ListenPort is -1, it must lie in [101, 65535]"},
        {"ListenPortOfTheSystem", "ListenPort = 100\n", {}, "ListenPort is 100, it must lie in [101, 65535]"},
        {"ListenPortWithALetter", "ListenPort = 35710O\n", {}, "not an integer, field [ListenPort] = [35710O]"},
        {"ListenPortWithText", "ListenPort = 20500abc\n", {}, "not an integer, field [ListenPort] = [20500abc]"},
        {"ListenPortFraction", "ListenPort = 20500.9\n", {}, "not an integer, field [ListenPort] = [20500.9]"},
        {"QueueCountOverflow", "RecvQueNum = 99999999999\n", {},
         "integer value out of range, field [RecvQueNum] = [99999999999]"},
        {"AgentPortPastRange", "ListenPort = 65534\nSuperviseFlag = 1\n", {},
         "ListenPort + 2 (supervision agent) is 65536"},
        {"ClientBrokerPortPastRange", "ListenPort = 65535\nSuperviseFlag = 0\nClientFlag = 1\n", {},
         "ListenPort + 1 (client broker) is 65536"},
        {"UpNodeConnPortNegative", "", {{"ConnPort = 7000", "ConnPort = -5"}}, "ConnPort is -5"},
        {"DownConnPortAboveRange", "", {{"DownConnPort = 7100", "DownConnPort = 65536"}}, "DownConnPort is 65536"},
        {"SendQueueOfNoRecords", "", {{"QueSndName = SQ1\n", "QueSndName = SQ1\nQueRecordNum = 0\n"}},
         "SendQueueRecord 0: QueRecordNum is 0"},
        {"ReceiveQueueOfNoRecords", "", {{"QueRcvName = EVENT\n", "QueRcvName = EVENT\nQueRecordNum = 0\n"}},
         "RecvQueueRecord 0: QueRecordNum is 0"},
        {"PublishQueueOfNoRecords", "", {{"QuePubName = PQ1\n", "QuePubName = PQ1\nQueRecordNum = 0\n"}},
         "PubQueueRecord 0: QueRecordNum is 0"},
        {"TopicTableOfNoRecords", "PubSubFlag = 1\n", {{"MaxTopicNum = 3", "MaxTopicNum = 0"}},
         "Pub_Sub: MaxTopicNum is 0"},
        {"NulByteInAValue", "", {{"LocalAliasName = me", std::string("LocalAliasName = m\0e", 20)}},
         "NUL byte in the file"},
    };
    return cases;
}

class Ranges : public ConfApiTest {};

TEST_F(Ranges, EachSpoiltConfigurationIsRefusedByTheStartCommandAndTheApiWithItsReason) {
    for (const Spoilt& c : Cases()) {
        SCOPED_TRACE(c.name);
        WriteFile(Conf(), Apply(c));
        std::remove(Env().SysLogFile.c_str());
        const zortest::RunResult start = zortest::RunProgram(root_, ZOR_PATH, {"-n0"});
        EXPECT_EQ(start.exitCode, -1) << start.out;
        EXPECT_NE(start.out.find("Configuration refused: "), std::string::npos) << start.out;
        EXPECT_NE(start.out.find(c.reason), std::string::npos) << start.out;
        EXPECT_TRUE(Logged(c.reason)) << Log();

        std::remove(Env().SysLogFile.c_str());
        EXPECT_NE(CONF(zor_openconf)(), kConfOk);
        EXPECT_TRUE(Logged(c.reason)) << Log();
        CONF(zor_closeconf)(0);
    }
}

TEST_F(Ranges, PortsAtTheEdgeOfTheRangeAreAccepted) {
    for (const std::string system : {"ListenPort = 101\n", "ListenPort = 65533\nSuperviseFlag = 1\nClientFlag = 1\n",
                                     "ListenPort = 65535\nSuperviseFlag = 0\nClientFlag = 0\n"}) {
        WriteFile(Conf(), Apply({"edge", system, {}, ""}));
        EXPECT_EQ(CONF(zor_openconf)(), kConfOk) << system << Log();
        CONF(zor_closeconf)(0);
    }
}

// An edit that would make the file unusable is not saved, and says why.
TEST_F(Ranges, AnEditOutOfRangeIsNotSaved) {
    const std::string before = ReadFile(Conf());
    Open();
    ConfSys sys{};
    ASSERT_EQ(CONF(zor_getsys)(&sys), kConfOk);
    sys.ListenPort = 70000;
    ASSERT_EQ(CONF(zor_setsys)(&sys), kConfOk);
    EXPECT_EQ(CONF(zor_closeconf)(1), kConfInvalid);
    EXPECT_TRUE(Logged("ListenPort is 70000")) << Log();
    EXPECT_EQ(ReadFile(Conf()), before);
}

}  // namespace
}  // namespace confapitest
