// Reading KeshUser.Conf texts: defaults, field types, and every error of a
// malformed file with its line number.
#include <cstring>
#include <string>

#include "config_fixture.h"

namespace configtest {
namespace {

using ReadTest = ConfigTest;

// Feeds small configuration texts to the text reader and checks either the records it fills or the
// errors it logs. ReadText writes the text to a file in the test's own directory and returns the
// reader's result: 0 with the arrays loaded, or -1 with the reasons in the log. The records are
// shared global state that the fixture clears around each test, so a test that reads twice meets
// what the first read left. The parameterised suite covers one fault per text, while the tests
// after it cover how errors add up and what a failed read leaves behind.
TEST_F(ReadTest, MinimalConfigurationTakesTheSchemaDefaults) {
    ASSERT_EQ(ReadText(kMinimal), 0) << Log();
    System* sys = CfgSystem();
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(Config().Sys.count, 1);
    // The text never gives a version; the reader fills it in itself.
    EXPECT_EQ(sys->Version, 630);
    EXPECT_STREQ(sys->LocalNodeName, "N0");
    EXPECT_STREQ(sys->LocalPassword, "");  // default "NULL" reads as empty
    EXPECT_EQ(sys->ProgramNum, 20);
    EXPECT_EQ(sys->ProcessNum, 50);
    EXPECT_EQ(sys->ZcliProcNum, 100);
    EXPECT_EQ(sys->QINNum, 1000);
    EXPECT_EQ(sys->QAUXNum, 1000);
    EXPECT_EQ(sys->LogLevel, 0);
    EXPECT_EQ(sys->DebugMode, 0);
    EXPECT_EQ(sys->DebugLevel, 1);
    EXPECT_EQ(sys->LogSize, 10240);
    EXPECT_EQ(sys->MaxPktSize, -1);
    EXPECT_EQ(sys->TimeV, 3);
    EXPECT_EQ(sys->MaxClusNodeNum, 2000);
    EXPECT_EQ(sys->ListenPort, 10240);
    EXPECT_EQ(sys->SuperviseFlag, 1);
    EXPECT_EQ(sys->ClientFlag, 0);
    EXPECT_EQ(sys->EventDefine, 0);
    // A kind of record without a section has a count of 0, which is not an error.
    EXPECT_EQ(Config().UpNode.count, 0);
    EXPECT_EQ(Config().SendQueue.count, 0);
}

// The [System] line is left out, yet its fields get their defaults, and so does the Pub_Sub
// record. [SelfNode] cannot be left out in the same way, because LocalNodeName has no default.
TEST_F(ReadTest, AbsentBodySectionsStillGetTheirDefaults) {
    ASSERT_EQ(ReadText("[SelfNode]\nLocalNodeName = N0\n"), 0) << Log();
    System* sys = CfgSystem();
    ASSERT_NE(sys, nullptr);
    EXPECT_STREQ(sys->LocalNodeName, "N0");
    EXPECT_EQ(sys->QINNum, 1000);
    EXPECT_EQ(sys->SendQueNum, 100);
    EXPECT_EQ(sys->Version, 630);  // the System section's check ran
    ASSERT_NE(CfgPubSub(), nullptr);
    EXPECT_EQ(CfgPubSub()->MaxTopicNum, 100);
    EXPECT_EQ(CfgPubSub()->MaxSubNum, 100);
}

// [SelfNode] and [System] are two sections over one record. Here [SelfNode] comes first, so
// starting [System] must neither add a second record nor reset the names already stored.
TEST_F(ReadTest, SectionsInAnyOrderFillTheOneSystemRecord) {
    ASSERT_EQ(ReadText("[SelfNode]\nLocalNodeName = N0\nLocalAliasName = alias\n"
                       "[System]\nProgramNum = 7\n"),
              0)
        << Log();
    EXPECT_EQ(Config().Sys.count, 1);
    EXPECT_STREQ(CfgSystem()->LocalNodeName, "N0");
    EXPECT_STREQ(CfgSystem()->LocalAliasName, "alias");
    EXPECT_EQ(CfgSystem()->ProgramNum, 7);
}

// Each line tests another rule of form: a CRLF ending, leading blanks, a comment after the value,
// no blanks around the equals sign, a negative number and trailing blanks.
TEST_F(ReadTest, ValuesByType) {
    ASSERT_EQ(ReadText("[System]\r\n"
                       "  LogLevel = Log_1 and more words\r\n"
                       "DebugMode = 3000fff # comment\n"
                       "DebugLevel=DEBL4\n"
                       "MaxPktSize = -12\n"
                       "SystemEvent = Conn|OffLine   \n"
                       "[SelfNode]\n"
                       "LocalNodeName = N0\n"
                       "LocalAliasName = two words\n"),
              0)
        << Log();
    System* sys = CfgSystem();
    // A field with a value list uses just the first word, so "Log_1 and more words" gives 1.
    EXPECT_EQ(sys->LogLevel, 1);
    // This field is read as hexadecimal even without a 0x prefix.
    EXPECT_EQ(sys->DebugMode, 0x3000fff);
    EXPECT_EQ(sys->DebugLevel, 4);
    EXPECT_EQ(sys->MaxPktSize, -12);
    EXPECT_STREQ(sys->SystemEvent, "Conn|OffLine");
    // The text has no EventDefine line; the mask is worked out from the names in SystemEvent.
    EXPECT_EQ(sys->EventDefine, 0x3000);
    // A plain string keeps its inner blank, unlike the value list field above.
    EXPECT_STREQ(sys->LocalAliasName, "two words");
}

TEST_F(ReadTest, HexWithPrefixReadsTheSameMask) {
    ASSERT_EQ(ReadText("[System]\nDebugMode = 0x3000FFF\n[SelfNode]\nLocalNodeName = N0\n"), 0) << Log();
    EXPECT_EQ(CfgSystem()->DebugMode, 0x3000fff);
}

// Covers three ways to give no value: nothing after the equals sign, the key alone, and only a
// comment. A key followed by a value but no equals sign is an error instead, as the NoEqualsSign
// case shows.
TEST_F(ReadTest, EmptyValueOrKeyAloneTakesTheDefault) {
    ASSERT_EQ(ReadText("[System]\nProgramNum =\nProcessNum\nZcliProcNum =   # nothing\n"
                       "[SelfNode]\nLocalNodeName = N0\n"),
              0)
        << Log();
    EXPECT_EQ(CfgSystem()->ProgramNum, 20);
    EXPECT_EQ(CfgSystem()->ProcessNum, 50);
    EXPECT_EQ(CfgSystem()->ZcliProcNum, 100);
}

// LineType is a single character, so storing it as a wider integer would overwrite the start of
// NodeIP. The second record leaves LineType out, which checks that storing the default is just as
// narrow.
TEST_F(ReadTest, OneByteFieldLeavesTheNextFieldAlone) {
    // NodeIP (+22) directly follows LineType (+21) and is stored first.
    ASSERT_EQ(ReadText(kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 1\nNodeIP = 10.1.2.3\n"
                                  "LineType = DIAL\n[UpNodeRecord]\nUpName = UQ\nConnPort = 1\nNodeIP = 10.9.9.9\n"),
              0)
        << Log();
    // Stops the test before the indexing below if a record is missing.
    ASSERT_EQ(UpNodes().size(), 2u);
    EXPECT_EQ(UpNodes()[0].LineType, '3');
    EXPECT_STREQ(UpNodes()[0].NodeIP, "10.1.2.3");
    EXPECT_EQ(UpNodes()[1].LineType, '1');  // default LAN10M
    EXPECT_STREQ(UpNodes()[1].NodeIP, "10.9.9.9");
}

// Each record gives little more than its required fields, so the values checked below come from
// the schema, apart from ProgramFlag, where the word Client is stored as the character C.
TEST_F(ReadTest, RecordDefaults) {
    ASSERT_EQ(ReadText(kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 1\n"
                                  "[DownNode]\n[DownNodeRecord]\nDownName = DN\n"
                                  "[Program]\n[ProgramRecord]\nProgramNo = 100\nProgramFlag = Client\nProgramMaxNum = 3\n"
                                  "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\n"
                                  "QueRcvName = RQ\n"
                                  "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = RQ\n"
),
              0)
        << Log();
    const UpNodeRecord& up = UpNodes()[0];
    EXPECT_EQ(up.DeadTime, 50);
    EXPECT_EQ(up.SendBuf, 32768);
    EXPECT_EQ(up.LineType, '1');
    const DownNodeRecord& dn = DownNodes()[0];
    EXPECT_EQ(dn.DownStatus, 0);
    EXPECT_STREQ(dn.DownPassword, "");
    EXPECT_EQ(dn.DownConnPort, 10240);
    const ProgramRecord& prg = Programs()[0];
    EXPECT_EQ(prg.ProgramFlag, 'C');
    EXPECT_STREQ(prg.ProgramAlias, "CLI_PRG");
    const SendQueueRecord& sq = SendQueues()[0];
    EXPECT_EQ(sq.QueSndMsgNum, 1);
    EXPECT_EQ(sq.QueSndBlkSize, 4);
    EXPECT_EQ(sq.QueSaveMode, 1);
    // No [PriorRecord] follows the queue, so it owns none.
    EXPECT_EQ(sq.PriorNum, 0);
    const RecvQueueRecord& rq = RecvQueues()[0];
    EXPECT_EQ(rq.QuePrgNo, -1);
    EXPECT_EQ(rq.QueSaveMode, 1);
}

// All priors share one array, and each queue keeps a start index and a count. A owns entries 0 and
// 1, B owns entry 2. This works because a [PriorRecord] belongs to the queue record before it, so
// moving one in the text changes its owner. PriorNo 1 may occur again under another queue.
TEST_F(ReadTest, PriorRecordsJoinTheirQueueInFileOrder) {
    ASSERT_EQ(ReadText(kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 1\n"
                                  "[SendQueue]\n"
                                  "[SendQueueRecord]\nQueSndName = A\nQueDestNode = UP\nQueRcvName = R\n"
                                  "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 3\n"
                                  "[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 5\n"
                                  "[SendQueueRecord]\nQueSndName = B\nQueDestNode = UP\nQueRcvName = R\n"
                                  "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 7\n"),
              0)
        << Log();
    ASSERT_EQ(SendQueues().size(), 2u);
    ASSERT_EQ(Priors().size(), 3u);
    const SendQueueRecord& a = SendQueues()[0];
    const SendQueueRecord& b = SendQueues()[1];
    EXPECT_STREQ(a.QueSndName, "A");
    EXPECT_EQ(a.PriorNum, 2);
    EXPECT_EQ(a.PriorIndex, 0);
    EXPECT_EQ(b.PriorNum, 1);
    // B starts where A's two priors end: 0 + 2 = 2.
    EXPECT_EQ(b.PriorIndex, 2);
    EXPECT_EQ(Priors()[1].PriorSndBlkNum, 5);
    EXPECT_EQ(Priors()[2].PriorSndBlkNum, 7);
}

// A number may have one sign, blanks around it and a comment after it. The malformed cases below
// mark the other side of the rule, where letters, a second word or a second sign are refused.
TEST_F(ReadTest, WholeNumbersWithASignOrBlanksAreTakenAndAnEmptyOneLeavesTheDefault) {
    ASSERT_EQ(ReadText("[System]\nListenPort = +20500\nMaxPktSize =  -1 \nTimeV = 7 # seconds\n"
                       "ProgramNum =\nDebugMode = 0x3000fff\n[SelfNode]\nLocalNodeName = N0\n"),
              0)
        << Log();
    EXPECT_EQ(CfgSystem()->ListenPort, 20500);
    EXPECT_EQ(CfgSystem()->MaxPktSize, -1);
    EXPECT_EQ(CfgSystem()->TimeV, 7);
    // An empty value gives the default of 20, not 0.
    EXPECT_EQ(CfgSystem()->ProgramNum, 20);
    EXPECT_EQ(CfgSystem()->DebugMode, 0x3000fff);
}

struct BadFile {
    const char* name;
    std::string text;
    // A part of the log that must appear; it holds the line number where the reader gives one.
    std::string message;
};

// Shows the case by name when it fails; without it GoogleTest would dump the struct's bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class MalformedFileTest : public ConfigTest, public ::testing::WithParamInterface<BadFile> {};

// A match on the message alone would not show that the reader cleaned up, so the test also
// requires that no array stays allocated, even when the fault comes late in the file.
TEST_P(MalformedFileTest, FailsTheReadWithItsMessageAndLine) {
    const BadFile& c = GetParam();
    EXPECT_EQ(ReadText(c.text), -1);
    EXPECT_TRUE(Logged(c.message)) << "expected [" << c.message << "] in\n" << Log();
    EXPECT_FALSE(Config().Allocated);  // a failed read leaves nothing loaded
    EXPECT_EQ(Config().Sys.data, nullptr);
}

// One long name for the length check on LocalNodeName, which refuses 21 characters.
const std::string kLong21(21, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFileTest,
    ::testing::Values(
        BadFile{"LineBeforeAnySection", "ProgramNum = 1\n" + kMinimal, "line=1, not define SECTION"},
        BadFile{"SectionTwice", kMinimal + "\n[System]\n", "line=5, SECTION already define"},
        BadFile{"UnknownRecordName", "[System]\n[Bogus]\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, unknow SECTION or RECORD name"},
        BadFile{"MandatorySectionMissing", "[System]\n", "SECTION [SelfNode] must define"},
        BadFile{"UnknownKey", "[System]\nProgramNumber = 1\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, field key unknow"},
        BadFile{"NoEqualsSign", "[System]\nProgramNum 5\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, format error, no ="},
        BadFile{"FieldTwice", "[System]\n#\nProgramNum = 5\nProgramNum = 6\n[SelfNode]\nLocalNodeName = N0\n",
                "line=4, field already define"},
        BadFile{"ValueNotInList", "[System]\nLogLevel = Log_3\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, field value not in value list"},
        BadFile{"ValueListIsCaseSensitive", kMinimal + "[DownNode]\n[DownNodeRecord]\nDownName = D\nDownStatus = active\n",
                "line=7, field value not in value list"},
        BadFile{"ValueWordTooLong", "[System]\nLogLevel = " + std::string(61, 'L') + "\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, field value too long [60]"},
        BadFile{"BelowLowLimit", kMinimal + "[Program]\n[ProgramRecord]\nProgramNo = 99\n",
                "line=6, value < LOW_LIMIT(100)"},
        BadFile{"AboveHighLimit", kMinimal + "[Program]\n[ProgramRecord]\nProgramNo = 10000\n",
                "line=6, value > HIGH_LIMIT(9999)"},
        BadFile{"LowLimitOfOne", "[System]\nQAUXNum = 0\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, value < LOW_LIMIT(1)"},
        BadFile{"StringTooLong", "[System]\n[SelfNode]\nLocalNodeName = " + kLong21 + "\n",
                "line=3, string length error"},
        BadFile{"PasswordTooLong", "[System]\n[SelfNode]\nLocalNodeName = N0\nLocalPassword = " + std::string(17, 'p') + "\n",
                "line=4, string length error"},
        BadFile{"IntegerOverflow", "[System]\nProgramNum = 4294967297\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, integer value out of range"},
        BadFile{"HexOverflow", "[System]\nDebugMode = 1ffffffff\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, integer value out of range"},
        BadFile{"TrailingLetter", "[System]\nListenPort = 35710O\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [ListenPort] = [35710O]"},
        BadFile{"TrailingText", "[System]\nListenPort = 20500abc\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [ListenPort] = [20500abc]"},
        BadFile{"TrailingWord", "[System]\nListenPort = 20500 80\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [ListenPort] = [20500 80]"},
        BadFile{"Fraction", "[System]\nListenPort = 20500.9\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [ListenPort] = [20500.9]"},
        BadFile{"SignWithoutDigits", "[System]\nTimeV = -\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [TimeV] = [-]"},
        BadFile{"TwoSigns", "[System]\nTimeV = +-3\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [TimeV] = [+-3]"},
        BadFile{"OverflowNamesItsField", "[System]\nRecvQueNum = 99999999999\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, integer value out of range, field [RecvQueNum] = [99999999999]"},
        BadFile{"OverflowWithTrailingText", "[System]\nRecvQueNum = 99999999999x\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [RecvQueNum] = [99999999999x]"},
        BadFile{"NegativeBelowItsLimit", "[System]\nQAUXNum = -4\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, value < LOW_LIMIT(1), field [QAUXNum]"},
        BadFile{"HexTrailingText", "[System]\nDebugMode = 0x3000fffz\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [DebugMode] = [0x3000fffz]"},
        BadFile{"HexWithoutDigits", "[System]\nDebugMode = 0x\n[SelfNode]\nLocalNodeName = N0\n",
                "line=2, not an integer, field [DebugMode] = [0x]"},
        BadFile{"RequiredFieldMissing", "[System]\n[SelfNode]\nLocalAliasName = x\n",
                "field [LocalNodeName] not define"},
        BadFile{"RequiredFieldEmpty", kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName =\nConnPort = 5\n",
                "field [UpName] not define"},
        BadFile{"KeyBeforeFirstRecord", kMinimal + "[UpNode]\nUpName = X\nConnPort = 1\n[UpNodeRecord]\nUpName = A\n",
                "line=5, not define RECORD"},
        BadFile{"UniqueFieldRepeated", kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = A\n[UpNodeRecord]\nUpName = A\n",
                "line=8, value already exist, seq=0"},
        BadFile{"DialUserNameRepeated",
                kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = A\nUserName = u\n[UpNodeRecord]\nUpName = B\nUserName = u\n",
                "line=10, value already exist, seq=0"},
        BadFile{"BlockSizeZero", kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = U\n[SendQueue]\n[SendQueueRecord]\n"
                                            "QueSndName = S\nQueDestNode = U\nQueRcvName = R\nQueSndBlkSize = 0\n",
                "line=12, value < LOW_LIMIT(1)"},
        BadFile{"BlockSizeTen", kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = U\n[SendQueue]\n[SendQueueRecord]\n"
                                           "QueSndName = S\nQueDestNode = U\nQueRcvName = R\nQueSndBlkSize = 10\n",
                "line=12, value > HIGH_LIMIT(9)"},
        BadFile{"PriorNoOutOfRange", kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = U\n[SendQueue]\n[SendQueueRecord]\n"
                                                "QueSndName = S\nQueDestNode = U\nQueRcvName = R\n[PriorRecord]\n"
                                                "PriorNo = 11\nPriorSndBlkNum = 1\n",
                "line=13, value > HIGH_LIMIT(10)"}));

TEST_F(ReadTest, EveryErrorOfAFileIsLoggedInOneRun) {
    EXPECT_EQ(ReadText("[System]\nProgramNum = x = 1\nBogus = 1\nLogLevel = Nope\n"
                       "[SelfNode]\nLocalNodeName = N0\nLocalNodeName = N1\n"),
              -1);
    EXPECT_TRUE(Logged("line=3, field key unknow")) << Log();
    EXPECT_TRUE(Logged("line=4, field value not in value list")) << Log();
    EXPECT_TRUE(Logged("line=7, field already define")) << Log();
}

// Three keys stand before the first [UpNodeRecord], and one message must cover them all, so that a
// single forgotten header does not flood the log.
TEST_F(ReadTest, NotDefineRecordIsLoggedOncePerRecord) {
    EXPECT_EQ(ReadText(kMinimal + "[UpNode]\nUpName = X\nConnPort = 1\nDeadTime = 9\n[UpNodeRecord]\nUpName = A\n"), -1);
    std::string log = Log();
    std::size_t first = log.find("not define RECORD");
    ASSERT_NE(first, std::string::npos);
    // Searching from one character past the first match keeps that match from being found again.
    EXPECT_EQ(log.find("not define RECORD", first + 1), std::string::npos) << log;
}

TEST_F(ReadTest, MissingFileIsAnOpenError) {
    EXPECT_EQ(ReadTxtParaFile(Path("absent.Conf").c_str()), -1);
    EXPECT_TRUE(Logged("open TxtParaFile error, [" + Path("absent.Conf") + "]")) << Log();
    // A file that cannot be opened is logged under its own number, not the 1502 used for faults in
    // the text.
    EXPECT_TRUE(Logged("|103:")) << Log();
}

// The second read fails because the arrays are still allocated, and like other failed reads it
// releases them. A refused reload therefore also drops the configuration that was in use, and the
// third read succeeds without an explicit free.
TEST_F(ReadTest, ReadingOverALoadedConfigurationIsRefusedAndReleasesIt) {
    ASSERT_EQ(ReadText(kMinimal), 0);
    EXPECT_EQ(ReadText(kMinimal), -1);
    EXPECT_FALSE(Config().Allocated);
    EXPECT_EQ(ReadText(kMinimal), 0);
}

// Checks the fixed parts of a log entry, the reporting component and the error number, which stay
// the same whatever the message says.
TEST_F(ReadTest, ErrorsCarryTheConfigurationErrorNumber) {
    EXPECT_EQ(ReadText("[System]\nBogus = 1\n[SelfNode]\nLocalNodeName = N0\n"), -1);
    EXPECT_TRUE(Logged("|parafile|")) << Log();
    EXPECT_TRUE(Logged("|1502:")) << Log();
}

}  // namespace
}  // namespace configtest
