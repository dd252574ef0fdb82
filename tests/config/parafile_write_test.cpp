// Writing configurations and templates, and reading them back.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "config/config_checks.h"
#include "config_fixture.h"

namespace configtest {
namespace {

using WriteTest = ConfigTest;

// Every section, record type and field kind, in no particular order.
const std::string kRich =
    "# a node\n"
    "[SelfNode]\n"
    "LocalNodeName = N0\n"
    "LocalAliasName = alias\n"
    "LocalPassword = 0123456789abcdef\n"
    "[System]\n"
    "ProgramNum = 30\n"
    "DebugMode = 0x03000FFF\n"
    "DebugLevel = DEBL3\n"
    "LogLevel = Log_2\n"
    "SystemEvent = SndTmOut|ApDead\n"
    "PubSubFlag = 1\n"
    "GateWay = 1\n"
    "[UpNode]\n"
    "[UpNodeRecord]\n"
    "UpName = UPB\nConnPort = 7000\nLineType = DIAL\nUserName = u1\nPassWord = p1\n"
    "SecurityExitFlag = NetSec|APISec\n"
    "[UpNodeRecord]\n"
    "UpName = UPA\nConnPort = 7001\nNodeIP = 10.0.0.1\n"
    "[DownNode]\n"
    "[DownNodeRecord]\nDownName = DN1\nDownPassword = secret\nDownStatus = Pause\n"
    "[DownNodeRecord]\nDownName = DN0\n"
    "[Route]\n"
    "[RouteRecord]\nDestName = FAR*\nRouteNodeName = UPA\n"
    "[RouteRecord]\nDestName = X?Y\nRouteNodeName = DN0\n"
    "[Program]\n"
    "[ProgramRecord]\nProgramNo = 200\nProgramFlag = Trig\nProgramMaxNum = 2\nProgramName = trig.exe\n"
    "[ProgramRecord]\nProgramNo = 150\nProgramFlag = Time\nProgramMaxNum = 1\nProgramPara = 20240101120000\n"
    "[SendQueue]\n"
    "[SendQueueRecord]\nQueSndName = SQB\nQueDestNode = UPB\nQueRcvName = RQ\nQueSaveMode = Buff\n"
    "[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 3\n"
    "[PriorRecord]\nPriorNo = 5\nPriorSndBlkNum = 1\n"
    "[SendQueueRecord]\nQueSndName = SQA\nQueDestNode = UPA\nQueRcvName = RQ\nQueSndBlkSize = 9\n"
    "[SendQueueRecord]\nQueSndName = SQF\nQueDestNode = FAR01\nQueRcvName = RQ\n"
    "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 4\n"
    "[RecvQueue]\n"
    "[RecvQueueRecord]\nQueRcvName = RQ\nQuePrgNo = 200\n"
    "[RecvQueueRecord]\nQueRcvName = EVENT\n"
    "[Pub_Sub]\nMaxTopicNum = 7\n"
    "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\n"
    "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQS\n"
    "[Topic]\n[TopicRecord]\nTopicName = a/b/c\n"
    "[ClusterQueue]\n"
    "[ClusterQueueRecord]\nClusterName = CL\nQueueName = CQ\nQueueLocate = UPA\nWeight = 3\n";

// Formats the records now loaded into memory, without a file. EXPECT is used because the ASSERT
// macros need a void function, so after a failure the caller still gets the text as far as it
// came.
std::string Format(bool templateMode) {
    std::string text;
    EXPECT_TRUE(ParaFile_Format(text, templateMode));
    return text;
}

// Compares two written files, not the output with kRich: the writer adds comments and defaults and
// may put records in another order, so only its own output can come back byte for byte. What the
// first write leaves out cannot show here, which is why FullWriteFormats looks for single fields.
TEST_F(WriteTest, WriteReadWriteIsByteIdentical) {
    ASSERT_EQ(ReadText(kRich), 0) << Log();
    ASSERT_EQ(SaveConfigText(Path("first.Conf").c_str(), 0), 0) << Log();
    EXPECT_FALSE(Config().Allocated);  // the save released the records
    std::string first = ReadFile(Path("first.Conf"));

    ASSERT_EQ(ReadTxtParaFile(Path("first.Conf").c_str()), 0) << Log();
    ASSERT_EQ(SaveConfigText(Path("second.Conf").c_str(), 0), 0) << Log();
    EXPECT_EQ(first, ReadFile(Path("second.Conf")));

    // The GBK comment of the System section, as its bytes.
    EXPECT_NE(first.find("[System]\t\t# \xCF\xB5\xCD\xB3\xD0\xA1\xBD\xDA\n"), std::string::npos);
    // A comment line ending in a GBK word.
    EXPECT_NE(first.find("ApRcv,ApDead\xB5\xC8\n"), std::string::npos);
}

// Each pattern starts with a line break, which ties the key to the start of a line, and ends in
// the tabs before the comment, which ties down the end of the value: a longer value such as Log_20
// would not match Log_2.
TEST_F(WriteTest, FullWriteFormats) {
    ASSERT_EQ(ReadText(kRich), 0) << Log();
    std::string text = Format(false);
    // The input 0x03000FFF comes out in lower case, without prefix or leading zero. The reader
    // therefore has to take hex digits without 0x as well, or the file would not read back.
    EXPECT_NE(text.find("\nDebugMode = 3000fff\t\t# "), std::string::npos);
    // Fields like this one are stored as codes (LogLevel as a number, LineType as a character), so
    // the writer has to turn the code back into the name the reader knows.
    EXPECT_NE(text.find("\nLogLevel = Log_2\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nLineType = DIAL\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nProgramFlag = Time\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nQueSaveMode = Buff\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nLocalAliasName = alias\t\t# "), std::string::npos);
    // Fields without a template flag are written too.
    EXPECT_NE(text.find("\nQAUXNum = 1000\t\t# "), std::string::npos);
    // An empty string: key, " = ", then the comment.
    EXPECT_NE(text.find("\nUserName = \t\t# "), std::string::npos);
    // Records of the body sections have no header of their own.
    EXPECT_EQ(text.find("[SelfNodeRecord]"), std::string::npos);
    // The priority records follow their queue (sorted and ordered by now).
    std::size_t queue = text.find("QueSndName = SQB");
    std::size_t prior = text.find("PriorNo = 2");
    std::size_t next = text.find("QueSndName = SQA");
    ASSERT_NE(queue, std::string::npos);
    EXPECT_LT(queue, prior);
    // The SQA record may be missing, follow the priority record or precede SQB. The one place it
    // must not be is between SQB and PriorNo = 2, because a priority record belongs to the queue
    // written before it.
    EXPECT_TRUE(next == std::string::npos || prior < next || next < queue);
    EXPECT_NE(text.find("[PriorRecord]\t\t# \xD3\xC5\xCF\xC8\xBC\xB6\xBD\xE1\xB9\xB9\n"), std::string::npos);
}

TEST_F(WriteTest, FillDefaultRecordsGivesOneDefaultRecordPerType) {
    ASSERT_EQ(FillDefaultRecords(), 0);
    // Walks the table of member pointers instead of naming the arrays, so a record type added to
    // the table is checked here without a change to the test.
    for (int i = 0; i < kNodeConfigArrays; ++i)
        EXPECT_EQ((Config().*NodeConfigArrays()[static_cast<std::size_t>(i)].Member).count, 1)
            << NodeConfigArrays()[static_cast<std::size_t>(i)].Name;
    EXPECT_EQ(CfgSystem()->ProgramNum, 20);
    EXPECT_STREQ(CfgSystem()->LocalPassword, "NULL");
    // The code '1' is the one the template test sees written as LAN10M.
    EXPECT_EQ(UpNodes()[0].LineType, '1');
    EXPECT_EQ(UpNodes()[0].ConnPort, 10240);
    EXPECT_EQ(DownNodes()[0].DownStatus, 0);
    EXPECT_EQ(Programs()[0].ProgramFlag, 'C');
    EXPECT_EQ(Programs()[0].ProgramNo, 100);
    EXPECT_EQ(SendQueues()[0].QueSndMsgNum, 1);
    EXPECT_EQ(Priors()[0].PriorNo, 4);
    EXPECT_STREQ(PubQueues()[0].QuePubName, "PubQ");
    EXPECT_STREQ(SubQueues()[0].QueSubName, "SubQ");
    EXPECT_STREQ(Topics()[0].TopicName, "Topic");
    EXPECT_EQ(ClusterQueues()[0].ResumeTime, 60);
    EXPECT_EQ(FillDefaultRecords(), -1);  // already loaded
}

// The records are the ones the previous test checks, one of each type, so a section that is absent
// from the text was left out by template mode and not for lack of data.
TEST_F(WriteTest, TemplateHoldsTheTemplateSectionsAndFieldsWithDefaultTexts) {
    ASSERT_EQ(FillDefaultRecords(), 0);
    std::string text = Format(true);
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" test.
    EXPECT_EQ(text.rfind(std::string(60, '#') + "\n#               Pelmorix configure file                  #\n", 0), 0u);
    EXPECT_NE(text.find("\nProgramNum = 20\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nLogLevel = Log_0\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nLineType = LAN10M\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nLocalPassword = NULL\t\t# "), std::string::npos);
    EXPECT_NE(text.find("\nQueSndBlkSize = 4\t\t# "), std::string::npos);
    EXPECT_EQ(text.find("QAUXNum"), std::string::npos);
    // The equals sign limits the search to the field's own line; a comment that mentions DebugMode
    // would not fail the test.
    EXPECT_EQ(text.find("DebugMode ="), std::string::npos);
    for (const char* absent : {"[Route]", "[PubQueue]", "[SubQueue]", "[Topic]", "[ClusterQueue]", "[PriorRecord]"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    for (const char* once : {"[UpNodeRecord]", "[DownNodeRecord]", "[ProgramRecord]", "[SendQueueRecord]",
                             "[RecvQueueRecord]", "[Pub_Sub]"}) {
        std::size_t at = text.find(once);
        ASSERT_NE(at, std::string::npos) << once;
        // Searching again from one past the first hit shows that the header occurs exactly once.
        EXPECT_EQ(text.find(once, at + 1), std::string::npos) << once;
    }
}

// Gives the value to every line where the key is still empty, in whatever record it stands; lines
// that already hold a value do not match. Going on from at + 1 ends the loop even for an empty
// value, where the replaced text would match again.
void Fill(std::string& text, const std::string& key, const std::string& value) {
    const std::string empty = "\n" + key + " = \t\t#";
    for (std::size_t at = text.find(empty); at != std::string::npos; at = text.find(empty, at + 1))
        text.replace(at, empty.size(), "\n" + key + " = " + value + "\t\t#");
}

// The template omits fields such as QAUXNum, so the reader must supply the same defaults for them
// as FillDefaultRecords does. The expected records are therefore the default ones, changed only
// where the filled-in names, the passwords and Version differ.
TEST_F(WriteTest, TemplateReadsBackAsTheDefaultRecords) {
    ASSERT_EQ(FillDefaultRecords(), 0);
    // These are copies, not references, because SaveConfigText releases the records and ReadText
    // then builds new ones.
    System sys = *CfgSystem();
    UpNodeRecord up = UpNodes()[0];
    DownNodeRecord dn = DownNodes()[0];
    ProgramRecord prg = Programs()[0];
    SendQueueRecord sq = SendQueues()[0];
    RecvQueueRecord rq = RecvQueues()[0];
    Pub_Sub ps = *CfgPubSub();
    ASSERT_EQ(SaveConfigText(Path("template.Conf").c_str(), 1), 0);

    // The template leaves the required names to the administrator.
    std::string text = ReadFile(Path("template.Conf"));
    Fill(text, "LocalNodeName", "N0");
    Fill(text, "UpName", "UP");
    Fill(text, "DownName", "DN");
    Fill(text, "QueSndName", "SQ");
    // The destination has to be the UP node named above, so that the queue refers to a node that
    // exists in this file.
    Fill(text, "QueDestNode", "UP");
    // The key is empty in both the send queue and the receive queue record, so this one call fills
    // both.
    Fill(text, "QueRcvName", "RQ");
    ASSERT_EQ(ReadText(text), 0) << Log();

    std::strcpy(sys.LocalNodeName, "N0");
    // The default password text NULL is read back as an empty password. The whole array is
    // cleared, not just its first byte, since memcmp would also see the letters left behind the
    // terminator.
    std::memset(sys.LocalPassword, 0, sizeof sys.LocalPassword);
    // Version is 630 after a read, so the copy of the default record has to be brought to that
    // value.
    sys.Version = 630;
    std::strcpy(up.UpName, "UP");
    std::strcpy(dn.DownName, "DN");
    std::memset(dn.DownPassword, 0, sizeof dn.DownPassword);
    std::strcpy(sq.QueSndName, "SQ");
    std::strcpy(sq.QueDestNode, "UP");
    std::strcpy(sq.QueRcvName, "RQ");
    std::strcpy(rq.QueRcvName, "RQ");
    // memcmp also compares padding and the bytes behind each string's terminator. The comparison
    // holds only while both ways of building a record leave the same bytes there, so a new field
    // must be cleared in both.
    EXPECT_EQ(std::memcmp(&sys, CfgSystem(), sizeof sys), 0);
    EXPECT_EQ(std::memcmp(&up, &UpNodes()[0], sizeof up), 0);
    EXPECT_EQ(std::memcmp(&dn, &DownNodes()[0], sizeof dn), 0);
    EXPECT_EQ(std::memcmp(&prg, &Programs()[0], sizeof prg), 0);
    EXPECT_EQ(std::memcmp(&sq, &SendQueues()[0], sizeof sq), 0);
    EXPECT_EQ(std::memcmp(&rq, &RecvQueues()[0], sizeof rq), 0);
    EXPECT_EQ(std::memcmp(&ps, CfgPubSub(), sizeof ps), 0);
}

TEST_F(WriteTest, EmptyPasswordsAreWrittenAsNullAndStayEmpty) {
    ASSERT_EQ(ReadText(kMinimal + "[DownNode]\n[DownNodeRecord]\nDownName = DN\n"), 0) << Log();
    // The Keep variant leaves the records loaded, which the last two checks need.
    ASSERT_EQ(SaveConfigTextKeep(Path("out.Conf").c_str(), 0), 0);
    std::string text = ReadFile(Path("out.Conf"));
    EXPECT_NE(text.find("\nLocalPassword = NULL\t\t#"), std::string::npos);
    EXPECT_NE(text.find("\nDownPassword = NULL\t\t#"), std::string::npos);
    // NULL exists only in the written text. The writer must substitute it on output and not store
    // it in the record.
    EXPECT_STREQ(CfgSystem()->LocalPassword, "");
    EXPECT_STREQ(DownNodes()[0].DownPassword, "");
}

TEST_F(WriteTest, WrittenFilesArePrivate) {
    ASSERT_EQ(ReadText(kMinimal), 0);
    ASSERT_EQ(WriteTxtParaFile(Path("out.Conf").c_str(), 0), 0);
    struct stat st {};
    ASSERT_EQ(stat(Path("out.Conf").c_str(), &st), 0);
    // The file holds passwords such as LocalPassword, so group and others get no access. The mask
    // removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Rewriting replaces the file whole and leaves no temporary file behind.
    ASSERT_EQ(WriteTxtParaFile(Path("out.Conf").c_str(), 0), 0);
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/conf"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(WriteTest, FileThatCannotBeCreatedFailsAndLogs) {
    ASSERT_EQ(ReadText(kMinimal), 0);
    std::string path = root_ + "/no/such/dir/KeshUser.Conf";
    // Missing directories are not created on the way; the write just fails.
    EXPECT_EQ(WriteTxtParaFile(path.c_str(), 0), -1);
    EXPECT_TRUE(Logged("open TxtParaFile error, [" + path + "]")) << Log();
    EXPECT_TRUE(Config().Allocated);  // the records are untouched
}

TEST_F(WriteTest, ValueWithALineBreakIsNotWrittenAndTheOldFileStays) {
    WriteFile(Path("out.Conf"), "old");
    ASSERT_EQ(ReadText(kMinimal), 0);
    // Written out as it is, this value would end its line and start a section header [X] when read
    // back. It is put straight into the record because a file read line by line could not deliver
    // it.
    std::strcpy(CfgSystem()->LocalAliasName, "a\n[X]");
    EXPECT_EQ(WriteTxtParaFile(Path("out.Conf").c_str(), 0), -1);
    // The old content survives only if the bad value is found before the target file is replaced.
    EXPECT_EQ(ReadFile(Path("out.Conf")), "old");
    EXPECT_TRUE(Logged("field [LocalAliasName] holds a line break")) << Log();
}

TEST_F(WriteTest, UnknownStoredValueIsWrittenAsError) {
    ASSERT_EQ(ReadText(kMinimal), 0);
    // No name belongs to the code 9. The writer still reports success, which Format checks, and
    // puts a marker in place of the name.
    CfgSystem()->LogLevel = 9;
    EXPECT_NE(Format(false).find("\nLogLevel = ERROR!\t\t#"), std::string::npos);
}

}  // namespace
}  // namespace configtest
