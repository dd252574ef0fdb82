// The consistency checks, lookups and sorts run while KeshUser.Conf is read.
#include <cstring>
#include <string>

#include "config/config_checks.h"
#include "config_fixture.h"

namespace configtest {
namespace {

using ChecksTest = ConfigTest;

// Builds small configuration texts from record snippets, reads them, and checks either the logged
// refusal or the tables the read leaves behind. The snippet helpers return a record without its
// section header, so a test writes [UpNode], [SendQueue] and so on itself and then appends
// records. Position in the text matters: a priority record belongs to the send queue before it,
// and the seq numbers in messages count records from zero. Successful reads are checked through
// the table accessors, where several tables are sorted and an index need not match the place in
// the text.
std::string Up(const std::string& name, const std::string& extra = "") {
    return "[UpNodeRecord]\nUpName = " + name + "\nConnPort = 7000\n" + extra;
}
// Appended text still belongs to this record, because a record runs until the next header. That is
// how the password tests add their DownPassword line.
std::string Down(const std::string& name, const std::string& extra = "") {
    return "[DownNodeRecord]\nDownName = " + name + "\n" + extra;
}
// The destination must be a known node or be reached through a route, otherwise the read fails
// with "QueDestNode unknow". Extra lines join the same record, as in the case with QueSndMsgNum =
// 10001, one above the limit of 10000.
std::string SendQ(const std::string& name, const std::string& dest, const std::string& extra = "") {
    return "[SendQueueRecord]\nQueSndName = " + name + "\nQueDestNode = " + dest + "\nQueRcvName = R\n" + extra;
}
// Has to follow a send queue record; placed directly after [SendQueue] it is refused. One queue
// takes ten of these. In the EleventhPrior case the last one also repeats number 10, yet the
// message expected is the one about too many records.
std::string Prior(int no) { return "[PriorRecord]\nPriorNo = " + std::to_string(no) + "\nPriorSndBlkNum = 1\n"; }
// ProgramPara goes into the extra text, and its rule depends on the flag. With Period, 2 is
// refused and 3 is accepted. With Time, the 13 digits 2024010112000 are refused and the 14 digits
// 20240101120000 pass. Trig and Client records load without it.
std::string Program(int no, const std::string& flag, const std::string& extra = "") {
    return "[ProgramRecord]\nProgramNo = " + std::to_string(no) + "\nProgramFlag = " + flag +
           "\nProgramMaxNum = 1\n" + extra;
}

// One text that must not load. The message is the part of the log entry that tells this refusal
// from the others, numbers included, so a change in the order of checks or sorts can alter what is
// expected here.
struct Rejection {
    const char* name;
    std::string text;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rejection. Without it a failing case would be shown as raw bytes. The suite is instantiated
// without a name generator, so cases are numbered, and this printed name is what identifies them.
void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class RejectionTest : public ConfigTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RejectionTest, FailsTheReadWithItsMessage) {
    const Rejection& c = GetParam();
    EXPECT_EQ(ReadText(c.text), -1);
    // These two marks are expected in the log whichever check refused the text; the case's own
    // message is what tells the checks apart.
    EXPECT_TRUE(Logged("|cf_ctrl|")) << Log();
    EXPECT_TRUE(Logged("|1501:")) << Log();
    EXPECT_TRUE(Logged(c.message)) << "expected [" << c.message << "] in\n" << Log();
}

// These strings are built at run time in the order they are written, so kBase must stay below the
// two it joins, and kTwoNodes below kBase. Cases that need their own [System] values write that
// section themselves and append kSelf.
const std::string kSys = "[System]\n";
const std::string kSelf = "[SelfNode]\nLocalNodeName = N0\n";
const std::string kBase = kSys + kSelf;
// The text ends inside the [DownNode] section, so whatever is appended must start with its own
// section header. UP and DN serve as known destinations for queues and as nodes for routes.
const std::string kTwoNodes = kBase + "[UpNode]\n" + Up("UP") + "[DownNode]\n" + Down("DN");

// The seq values show when the sort happens. In UpNameIsSelf, N0 is the second up node in the text
// and is reported as seq=1, although sorting would put it first: names are checked in text order.
// In DnNameIsUpNode the up nodes are written B, A but the match is upnode=1, so they are sorted by
// then, while down node B is still seq=1 behind D. The receive limit adds up three tables: 2
// receive, 2 publish and 1 subscribe queue make 5 > 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectionTest,
    ::testing::Values(
        Rejection{"UpNodeLimit", "[System]\nUpNodeNum = 3\n" + kSelf + "[UpNode]\n" + Up("A") + Up("B") + Up("C") + Up("D"),
                  "UpNode num over para limit, 4 > 3"},
        Rejection{"DnNodeLimit", "[System]\nDnNodeNum = 1\n" + kSelf + "[DownNode]\n" + Down("A") + Down("B"),
                  "DnNode num over para limit, 2 > 1"},
        Rejection{"RouteLimit",
                  "[System]\nRouteNum = 1\n" + kSelf + "[UpNode]\n" + Up("UP") +
                      "[Route]\n[RouteRecord]\nDestName = X\nRouteNodeName = UP\n[RouteRecord]\nDestName = Y\nRouteNodeName = UP\n",
                  "Route num over para limit, 2 > 1"},
        Rejection{"ProgramLimit", "[System]\nProgramNum = 1\n" + kSelf + "[Program]\n" + Program(100, "Client") + Program(101, "Client"),
                  "PrgType num over para limit, 2 > 1"},
        Rejection{"SendQueueLimit",
                  "[System]\nSendQueNum = 1\n" + kSelf + "[UpNode]\n" + Up("UP") + "[SendQueue]\n" + SendQ("A", "UP") + SendQ("B", "UP"),
                  "SndQ num over para limit, 2 > 1"},
        Rejection{"ReceiveSideLimitCountsPubSubQueues",
                  "[System]\nRecvQueNum = 4\nPubSubFlag = 1\n" + kSelf +
                      "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = R1\n[RecvQueueRecord]\nQueRcvName = R2\n"
                      "[PubQueue]\n[PubQueueRecord]\nQuePubName = P1\n[PubQueueRecord]\nQuePubName = P2\n"
                      "[SubQueue]\n[SubQueueRecord]\nQueSubName = S1\n",
                  "RcvQ num over para limit, 5 > 4"},
        Rejection{"LocalNodeNameInvalid", kSys + "[SelfNode]\nLocalNodeName = 1abc\n", "LocalNodeName invalid"},
        Rejection{"DeadTimeNotAboveBeatTime", kBase + "[UpNode]\n" + Up("UP", "DeadTime = 30\nBeatTime = 30\n"),
                  "DeatTime <= BeatTime, seq=0"},
        Rejection{"PeriodBelowTimeV", kBase + "[Program]\n" + Program(100, "Period", "ProgramPara = 2\n"),
                  "ProgramRecord para < TIMEV, seq=0"},
        Rejection{"TimeParaNot14", kBase + "[Program]\n" + Program(100, "Time", "ProgramPara = 2024010112000\n"),
                  "ProgramRecord para format error, seq=0"},
        Rejection{"PriorBeforeAnyQueue", kTwoNodes + "[SendQueue]\n" + Prior(1),
                  "PriorRecord must first define SendQueueRecord, seq=0"},
        Rejection{"EleventhPrior",
                  kTwoNodes + "[SendQueue]\n" + SendQ("A", "UP") + Prior(1) + Prior(2) + Prior(3) + Prior(4) + Prior(5) +
                      Prior(6) + Prior(7) + Prior(8) + Prior(9) + Prior(10) + Prior(10),
                  "SendQueueRecord have more PriorRecord, seq=0"},
        Rejection{"EventInLowerCase", "[System]\nSystemEvent = conn\n" + kSelf, "SystemEvent:[conn] is not defined "},
        Rejection{"EventTrailingBar", "[System]\nSystemEvent = Conn|\n" + kSelf, "SystemEvent:[] is not defined "},
        Rejection{"EventDoubledBar", "[System]\nSystemEvent = Conn||OffLine\n" + kSelf, "SystemEvent:[] is not defined "},
        Rejection{"SecurityWithoutNetSec", kBase + "[UpNode]\n" + Up("UP", "SecurityExitFlag = TransSec\n"),
                  "SecurityExitFlag:if [TransSec] or [APISec] defined, [NetSec] must be defined "},
        Rejection{"SecurityUnknown", kBase + "[UpNode]\n" + Up("UP", "SecurityExitFlag = NetSec|Foo\n"),
                  "SecurityExitFlag:[Foo] is not defined "},
        Rejection{"UpNameInvalid", kBase + "[UpNode]\n" + Up("9UP"), "UpNode name invalid, seq=0"},
        Rejection{"UpNameIsSelf", kBase + "[UpNode]\n" + Up("UP") + Up("N0"), "UpNode name same as SelfName, seq=1"},
        Rejection{"DnNameInvalid", kBase + "[DownNode]\n" + Down("-x"), "DnNode name invalid, seq=0"},
        Rejection{"DnNameIsSelf", kBase + "[DownNode]\n" + Down("N0"), "DnNode name same as SelfName, seq=0"},
        Rejection{"DnNameIsUpNode", kBase + "[UpNode]\n" + Up("B") + Up("A") + "[DownNode]\n" + Down("D") + Down("B"),
                  "DnNode name same as UpNode, seq=1 upnode=1"},
        Rejection{"RouteDestInvalid", kTwoNodes + "[Route]\n[RouteRecord]\nDestName = 1X\nRouteNodeName = UP\n",
                  "Route DestName invalid, seq=0"},
        Rejection{"RouteNodeInvalid", kTwoNodes + "[Route]\n[RouteRecord]\nDestName = X\nRouteNodeName = U P\n",
                  "Route RouteNodeName invalid, seq=0"},
        Rejection{"RouteThroughSelf", kTwoNodes + "[Route]\n[RouteRecord]\nDestName = X\nRouteNodeName = N0\n",
                  "Route RouteNodeName unknow, seq=0"},
        Rejection{"SendNameInvalid", kTwoNodes + "[SendQueue]\n" + SendQ("_A", "UP"), "SendQueueRecord QueSndName invalid, seq=0"},
        Rejection{"SendNamesShareAFileName", kTwoNodes + "[SendQueue]\n" + SendQ("A*", "UP") + SendQ("A?", "DN"),
                  "SendQueueRecord QueSndName file name same as seq=0, seq=1"},
        Rejection{"SendDestInvalid", kTwoNodes + "[SendQueue]\n" + SendQ("A", "U-P"),
                  "SendQueueRecord QueDestNode invalid, seq=0"},
        Rejection{"SendDestUnknown", kTwoNodes + "[SendQueue]\n" + SendQ("A", "ELSEWHERE"),
                  "SendQueueRecord QueDestNode unknow, seq=0"},
        Rejection{"SendRcvNameInvalid",
                  kTwoNodes + "[SendQueue]\n[SendQueueRecord]\nQueSndName = A\nQueDestNode = UP\nQueRcvName = R/1\n",
                  "SendQueueRecord QueRcvName invalid, seq=0"},
        Rejection{"SendMsgNumOverLimit", kTwoNodes + "[SendQueue]\n" + SendQ("A", "UP", "QueSndMsgNum = 10001\n"),
                  "SendQueueRecord QueSndMsgNum exceed limit, seq=0, 10001 > 10000."},
        Rejection{"TriggerProgramMissing", kBase + "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = R\nQuePrgNo = 100\n",
                  "RecvQueRecord PrgId not define, seq=0"},
        Rejection{"TriggerProgramNotTrig",
                  kBase + "[Program]\n" + Program(100, "Client") + "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = R\nQuePrgNo = 100\n",
                  "RecvQueRecord PrgId is not Trig type, seq=0"},
        Rejection{"EventQueueInBuffMode",
                  "[System]\nSystemEvent = Conn\n" + kSelf + "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = EVENT\nQueSaveMode = Buff\n",
                  "QueSaveMode is error in RcvQ[EVENT]"},
        Rejection{"RecvNameInvalid", kBase + "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = ../x\n",
                  "RecvQueueRecord QueRcvName invalid, seq=0"},
        Rejection{"PubNameInvalid", kBase + "[PubQueue]\n[PubQueueRecord]\nQuePubName = a/b\n",
                  "PubQueueRecord QuePubName invalid, seq=0"},
        Rejection{"SubNameInvalid", kBase + "[SubQueue]\n[SubQueueRecord]\nQueSubName = .x\n",
                  "SubQueueRecord QueSubName invalid, seq=0"}));

TEST_F(ChecksTest, EveryExceededLimitIsLogged) {
    // Both limits are exceeded by one node each. Both messages must appear, so the limit check may
    // not return at the first one it finds.
    EXPECT_EQ(ReadText("[System]\nUpNodeNum = 0\nDnNodeNum = 0\n" + kSelf + "[UpNode]\n" + Up("A") + "[DownNode]\n" + Down("B")), -1);
    EXPECT_TRUE(Logged("UpNode num over para limit, 1 > 0")) << Log();
    EXPECT_TRUE(Logged("DnNode num over para limit, 1 > 0")) << Log();
}

// The result is 0 for a valid name and -1 for a bad one, so it must not be used as a bool: a valid
// name would read as false.
TEST_F(ChecksTest, IsValidName) {
    // The empty name passes, so a caller that needs a name must test for that separately. The
    // wildcards may come first or stand alone, while digits, dots and underscores are accepted
    // only after the first character.
    for (const char* good : {"", "?", "*", "A.b_1", "a*?", "Z9"}) EXPECT_EQ(IsValidName(good), 0) << good;
    // A hyphen is refused in any position shown. The bytes 0xB2 and 0xE2 are negative where char
    // is signed; they must be refused both at the start and after a valid letter.
    for (const char* bad : {"1abc", "-x", "a b", "_a", ".a", "a/b", "a-b", "\xB2\xE2", "a\xB2\xE2"})
        EXPECT_EQ(IsValidName(bad), -1) << bad;
    EXPECT_EQ(IsValidName(nullptr), -1);
}

TEST_F(ChecksTest, RoutePatternsReachDestinations) {
    // Neither BJ01 nor Q is a node, so the read succeeds only if the route patterns cover the send
    // queues' destinations. SendDestUnknown shows the refusal without such a route.
    ASSERT_EQ(ReadText(kTwoNodes + "[Route]\n[RouteRecord]\nDestName = BJ*\nRouteNodeName = UP\n"
                                   "[RouteRecord]\nDestName = ?\nRouteNodeName = DN\n"
                                   "[SendQueue]\n" +
                       SendQ("A", "BJ01") + SendQ("B", "Q")),
              0)
        << Log();
    // Routes keep their order from the text. Sorted by bytes, "?" (0x3F) would come before "BJ*"
    // (0x42) and the two indexes would be swapped.
    EXPECT_EQ(FindRoute("BJ01"), 0);
    EXPECT_EQ(FindRoute("Q"), 1);
    // "?" stands for exactly one character, so Q matches and QQ does not. The 40 letters B below
    // match neither pattern: "BJ*" wants a J in second place.
    EXPECT_EQ(FindRoute("QQ"), -1);
    EXPECT_EQ(FindRoute(std::string(40, 'B').c_str()), -1);
    EXPECT_EQ(FindUpNode("UP"), 0);
    // Up and down nodes are looked up in separate tables. DN exists, but as a down node, so this
    // lookup must miss it.
    EXPECT_EQ(FindUpNode("DN"), -1);
    EXPECT_EQ(FindDnNode("DN"), 0);
}

TEST_F(ChecksTest, KeywordListsSetTheirBits) {
    // The EVENT queue is part of the text because events are listed. Its save mode is left out,
    // and the default must be one that events accept, since Buff is refused.
    ASSERT_EQ(ReadText("[System]\nSystemEvent = SndTmOut|ChkRcvEnd|ApDead\n" + kSelf + "[UpNode]\n" +
                       Up("UP", "SecurityExitFlag = NetSec|APISec\n") + Up("UQ", "SecurityExitFlag = NetSec\n") +
                       "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = EVENT\n"),
              0)
        << Log();
    // Three keywords, three separate bits. They are combined with OR, so the order in the list
    // does not matter to the result.
    EXPECT_EQ(CfgSystem()->EventDefine, 0x1 | 0x10000 | 0x100000);
    // NetSec alone gives 1, as the next check shows, so APISec adds 4 and the pair gives 5.
    EXPECT_EQ(UpNodes()[0].SecExitDefine, 5);
    EXPECT_EQ(UpNodes()[1].SecExitDefine, 1);
    // One word of 64 characters without a bar. An overlong keyword must come back as not Ok like
    // any other unknown one.
    EXPECT_FALSE(ParseSystemEventList(std::string(64, 'C')).Ok);
}

TEST_F(ChecksTest, UpNodesAndTheirSendQueuesAreOrdered) {
    // Nodes and queues are both written in reverse. The nodes are sorted by name, and the queues
    // then follow the order of their destination nodes: QA goes first because A does.
    ASSERT_EQ(ReadText(kBase + "[UpNode]\n" + Up("B") + Up("A") + "[SendQueue]\n" + SendQ("QB", "B") + Prior(2) +
                       SendQ("QA", "A")),
              0)
        << Log();
    ASSERT_EQ(UpNodes().size(), 2u);
    EXPECT_STREQ(UpNodes()[0].UpName, "A");
    EXPECT_STREQ(UpNodes()[1].UpName, "B");
    EXPECT_STREQ(SendQueues()[0].QueSndName, "QA");
    EXPECT_STREQ(SendQueues()[1].QueSndName, "QB");
    // The priority link travels with its queue.
    EXPECT_EQ(SendQueues()[1].PriorNum, 1);
    // PriorNum and PriorIndex must move together with their queue when the queues are reordered.
    // If they stayed in their old slot, QA would end up owning QB's priority record. The index is
    // read only for QB, whose PriorNum is 1.
    EXPECT_EQ(Priors()[static_cast<std::size_t>(SendQueues()[1].PriorIndex)].PriorNo, 2);
    EXPECT_EQ(SendQueues()[0].PriorNum, 0);
}

TEST_F(ChecksTest, LastRouteIsNeverMovedFor) {
    // Destinations: UP (0), R1 (1), R2 (2, the last route: not visited).
    ASSERT_EQ(ReadText(kBase + "[UpNode]\n" + Up("UP") +
                       "[Route]\n[RouteRecord]\nDestName = R1\nRouteNodeName = UP\n"
                       "[RouteRecord]\nDestName = R2\nRouteNodeName = UP\n"
                       "[SendQueue]\n" +
                       SendQ("Q1", "R2") + SendQ("Q2", "R1") + SendQ("Q3", "UP")),
              0)
        << Log();
    EXPECT_STREQ(SendQueues()[0].QueSndName, "Q3");
    EXPECT_STREQ(SendQueues()[1].QueSndName, "Q2");
    EXPECT_STREQ(SendQueues()[2].QueSndName, "Q1");
}

TEST_F(ChecksTest, RecordsAreSortedByKey) {
    // Program 300 has to be of the Trig type, because queue RZ names it in QuePrgNo; a Client
    // program there would fail the read before any order could be checked.
    ASSERT_EQ(ReadText(kBase + "[DownNode]\n" + Down("DZ") + Down("DA") + Down("Dm") + "[Program]\n" +
                       Program(300, "Trig") + Program(100, "Client") + Program(200, "Client") +
                       "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = RZ\nQuePrgNo = 300\n[RecvQueueRecord]\nQueRcvName = RA\n"
                       "[PubQueue]\n[PubQueueRecord]\nQuePubName = PZ\n[PubQueueRecord]\nQuePubName = PA\n"
                       "[SubQueue]\n[SubQueueRecord]\nQueSubName = SZ\n[SubQueueRecord]\nQueSubName = SA\n"),
              0)
        << Log();
    EXPECT_STREQ(DownNodes()[0].DownName, "DA");
    EXPECT_STREQ(DownNodes()[1].DownName, "DZ");
    EXPECT_STREQ(DownNodes()[2].DownName, "Dm");  // byte-wise: 'Z' < 'm'
    // Programs are ordered by number and the other tables here by name. The lookup by number must
    // still work for a queue written with its program out of order.
    EXPECT_EQ(Programs()[0].ProgramNo, 100);
    EXPECT_EQ(Programs()[2].ProgramNo, 300);
    EXPECT_STREQ(RecvQueues()[0].QueRcvName, "RA");
    // RZ was written first and is now at index 1. Its program number must have moved with it, as
    // RA names no program.
    EXPECT_EQ(RecvQueues()[1].QuePrgNo, 300);
    EXPECT_STREQ(PubQueues()[0].QuePubName, "PA");
    EXPECT_STREQ(SubQueues()[0].QueSubName, "SA");
}

TEST_F(ChecksTest, PriorNoTwiceInOneQueueIsRefused) {
    // Counted from the queue's first priority record (index 1 here).
    EXPECT_EQ(ReadText(kTwoNodes + "[SendQueue]\n" + SendQ("A", "UP") + Prior(1) + SendQ("B", "UP") + Prior(3) + Prior(3)),
              -1);
    EXPECT_TRUE(Logged("line=28, value already exist, seq=1")) << Log();
}

TEST_F(ChecksTest, SamePriorNoInTwoQueuesIsFine) {
    // Numbers are compared within one queue only, so B may use 3 again. A also shows that the
    // numbers need not ascend: 3 comes before 1.
    EXPECT_EQ(ReadText(kTwoNodes + "[SendQueue]\n" + SendQ("A", "UP") + Prior(3) + Prior(1) + SendQ("B", "DN") + Prior(3)), 0)
        << Log();
}

TEST_F(ChecksTest, EventsWithoutEventQueueAskForIt) {
    // The comma operator writes the file first and then yields its path; the temporary string
    // behind c_str() lives until the whole expression ends. A missing EVENT queue does not fail
    // the load: it returns 0 and raises EventQueueMissing, so a caller has to look at the flag as
    // well.
    EXPECT_EQ(LoadConfigText((WriteFile(Path("e.Conf"), "[System]\nSystemEvent = Conn\n" + kSelf), Path("e.Conf")).c_str()), 0)
        << Log();
    EXPECT_TRUE(EventQueueMissing);
    // The records of one load are released before the next one starts, so the second text is not
    // read on top of the first.
    FreeConfigRecords();
    EXPECT_EQ(LoadConfigText((WriteFile(Path("f.Conf"), "[System]\nSystemEvent = Conn\n" + kSelf +
                                                            "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = EVENT\n"),
                              Path("f.Conf"))
                                 .c_str()),
              0)
        << Log();
    // The flag was true after the first load and must not carry over to a text that has the queue.
    EXPECT_FALSE(EventQueueMissing);
    FreeConfigRecords();
    EXPECT_EQ(LoadConfigText((WriteFile(Path("g.Conf"), kBase), Path("g.Conf")).c_str()), 0);
    EXPECT_FALSE(EventQueueMissing);  // no events, no queue needed
}

TEST_F(ChecksTest, NullPasswordsAreCleared) {
    ASSERT_EQ(ReadText(kSys + "[SelfNode]\nLocalNodeName = N0\nLocalPassword = NULL\n[DownNode]\n" +
                       Down("A", "DownPassword = NULL\n") + Down("B", "DownPassword = NULLX\n")),
              0)
        << Log();
    // All 17 bytes must be zero, not just the first. A string comparison would stop at the first
    // terminator and miss remains of the word NULL behind it.
    EXPECT_EQ(std::memcmp(CfgSystem()->LocalPassword, std::string(17, '\0').data(), 17), 0);
    EXPECT_STREQ(DownNodes()[0].DownPassword, "");
    // Only the exact word NULL stands for no password. A longer value that merely starts with it
    // is kept as written.
    EXPECT_STREQ(DownNodes()[1].DownPassword, "NULLX");
}

TEST_F(ChecksTest, ValidProgramsPass) {
    // The accepted side of the program checks: 3 is one above the refused period of 2, the time
    // has its full 14 digits, and a Trig program may exist without a queue that names it.
    EXPECT_EQ(ReadText(kBase + "[Program]\n" + Program(100, "Period", "ProgramPara = 3\n") +
                       Program(101, "Time", "ProgramPara = 20240101120000\n") + Program(102, "Trig")),
              0)
        << Log();
}

}  // namespace
}  // namespace configtest
