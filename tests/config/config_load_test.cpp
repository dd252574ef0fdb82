// KeshUser.bin and loading a node's configuration from its two files.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config_fixture.h"

namespace configtest {
namespace {

// Drives the loader through the pair of files a node starts from, one text and one binary, and
// checks the return value, the records in memory, the files left on disk and the log. A typical
// test writes a file, calls Load and frees the records again, because the loaded arrays are one
// shared state that cannot be filled twice. It then changes or removes a file to choose the path
// the next Load takes. kNode is the richer input, and its record order fixes the offsets that the
// corruption cases write to.
const std::string kNode = kMinimal +
                          "[UpNode]\n[UpNodeRecord]\nUpName = UP\nConnPort = 7000\n"
                          "[DownNode]\n[DownNodeRecord]\nDownName = DN\nDownPassword = hash\n"
                          "[SendQueue]\n[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = RQ\n"
                          "[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 3\n"
                          "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = RQ\n";

// Every loaded array, byte for byte.
std::vector<std::string> Snapshot() {
    // Gives one string per slot, in slot order, so that two loads compare with a plain ==. An
    // array without storage and one with a count of 0 both give an empty string.
    std::vector<std::string> arrays;
    for (const NodeArraySlot& slot : NodeConfigArrays()) {
        // The slot holds a member pointer and a record size, so a kind of record added to the slot
        // table is compared without a change here.
        const ConfigArray& a = Config().*slot.Member;
        arrays.emplace_back(a.data ? std::string(reinterpret_cast<const char*>(a.data.get()),
                                                 static_cast<std::size_t>(a.count) * static_cast<std::size_t>(slot.RecordSize))
                                   : std::string());
    }
    return arrays;
}

// Copies the thirteen 32-bit counts, 13 * 4 = 52 bytes, from the front of the file in the
// machine's byte order. The string must hold at least that many bytes.
std::array<std::int32_t, 13> Counts(const std::string& bin) {
    std::array<std::int32_t, 13> counts{};
    std::memcpy(counts.data(), bin.data(), sizeof counts);
    return counts;
}

class LoadTest : public ConfigTest {
protected:
    std::int32_t Load() { return GetConfigFileAt(Conf().c_str(), Bin().c_str()); }
};

TEST_F(LoadTest, MinimalConfigurationGivesABinaryFileOfTheLayoutSize) {
    WriteFile(Conf(), kMinimal);
    ASSERT_EQ(Load(), 0) << Log();
    std::string bin = ReadFile(Bin());
    // 52 bytes of counts, 524 for System and 12 for Pub_Sub make 588. The text has no section for
    // Pub_Sub, yet its one record is written.
    ASSERT_EQ(bin.size(), 52u + 524u + 12u);  // the System and Pub_Sub records
    // Slot 0 is System and slot 8 is Pub_Sub. A kind with a count of 0 adds no bytes after the
    // count block.
    std::array<std::int32_t, 13> expected{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(Counts(bin), expected);
    // System comes first after the counts and is stored as its raw memory image, so a change to
    // the struct's layout changes the file format too.
    EXPECT_EQ(std::memcmp(bin.data() + 52, CfgSystem(), 524), 0);
    struct stat st {};
    ASSERT_EQ(stat(Bin().c_str(), &st), 0);
    // The records include passwords, so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Config().Allocated);
}

TEST_F(LoadTest, EnvironmentPathsAreUsed) {
    WriteFile(Env().KeshUserConf, kMinimal);
    ASSERT_EQ(GetConfigFile(), 0) << Log();
    EXPECT_TRUE(Exists(Env().KeshUserBin));
}

// Goes round the full circle: text to memory and binary, binary to memory and text, then the new
// text to memory and binary again. Both snapshots and the final binary must equal the first ones,
// so a field that the writer drops or the reader alters shows up here.
TEST_F(LoadTest, BinaryFileAloneLoadsTheSameRecordsAndRewritesTheText) {
    WriteFile(Conf(), kNode);
    ASSERT_EQ(Load(), 0) << Log();
    std::vector<std::string> fromText = Snapshot();
    std::string bin = ReadFile(Bin());
    // Slots 1 and 2 are the up and down nodes; 5, 6 and 7 are the send queue, its prior and the
    // receive queue.
    std::array<std::int32_t, 13> expected{1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(Counts(bin), expected);
    EXPECT_EQ(bin.size(), 52u + 524 + 180 + 96 + 148 + 8 + 64 + 12);
    // The records must go before the next Load, since arrays that are still allocated make a
    // second allocation fail.
    FreeConfigRecords();

    ASSERT_EQ(unlink(Conf().c_str()), 0);
    ASSERT_EQ(Load(), 0) << Log();
    EXPECT_EQ(Snapshot(), fromText);
    EXPECT_TRUE(Config().Allocated);  // still loaded for the caller
    EXPECT_TRUE(EventQueueMissing);   // set on the binary path whatever the events
    std::string text = ReadFile(Conf());
    // An empty password is written as the word NULL and read back as empty, so the text shows NULL
    // while the record checked below holds "".
    EXPECT_NE(text.find("\nLocalPassword = NULL\t\t#"), std::string::npos);
    EXPECT_NE(text.find("\nDownPassword = hash\t\t#"), std::string::npos);
    EXPECT_NE(text.find("[PriorRecord]"), std::string::npos);
    EXPECT_STREQ(CfgSystem()->LocalPassword, "");

    // The regenerated text reads back to the same records.
    FreeConfigRecords();
    // With the binary gone, the next load can only come from the regenerated text.
    ASSERT_EQ(unlink(Bin().c_str()), 0);
    ASSERT_EQ(Load(), 0) << Log();
    EXPECT_EQ(Snapshot(), fromText);
    EXPECT_EQ(ReadFile(Bin()), bin);
}

// With nothing to load, the loader writes a text template and still returns -1, so a node cannot
// start on blank names. The second half fills in the blanks and shows that the template is
// otherwise acceptable.
TEST_F(LoadTest, NeitherFileLeavesATemplateAndFails) {
    EXPECT_EQ(Load(), -1);
    EXPECT_TRUE(Logged("|1:")) << Log();
    EXPECT_TRUE(Logged("GetConfigFile open configure bin & text file error")) << Log();
    EXPECT_FALSE(Config().Allocated);
    std::string text = ReadFile(Conf());
    EXPECT_NE(text.find("\nLocalNodeName = \t\t#"), std::string::npos);
    EXPECT_NE(text.find("\nLocalPassword = NULL\t\t#"), std::string::npos);
    EXPECT_EQ(text.find("[Route]"), std::string::npos);
    EXPECT_FALSE(Exists(Bin()));
    // The administrator completes it and the next load starts from it.
    std::string completed = text;
    // The 20 is the length of the searched text, from its newline to the #. The leading newline
    // ties the match to the start of a line.
    completed.replace(completed.find("\nLocalNodeName = \t\t#"), 20, "\nLocalNodeName = N0\t\t#");
    std::string upName = "\nUpName = \t\t#";
    completed.replace(completed.find(upName), upName.size(), "\nUpName = UP\t\t#");
    std::string downName = "\nDownName = \t\t#";
    completed.replace(completed.find(downName), downName.size(), "\nDownName = DN\t\t#");
    // QueRcvName is listed twice because both queue records have one; each pass fills the first
    // that is still empty.
    for (const char* key : {"QueSndName", "QueDestNode", "QueRcvName", "QueRcvName"}) {
        std::string empty = std::string("\n") + key + " = \t\t#";
        // Only QueDestNode has a D at index 3, and it gets UP, the up node named above. The other
        // keys get Q.
        completed.replace(completed.find(empty), empty.size(), std::string("\n") + key + " = " + (key[3] == 'D' ? "UP" : "Q") + "\t\t#");
    }
    WriteFile(Conf(), completed);
    EXPECT_EQ(Load(), 0) << Log();
}

// The first load leaves a binary with one up node. If the second load used it, the count would be
// 1 instead of 0.
TEST_F(LoadTest, TextFileWinsOverTheBinaryFile) {
    WriteFile(Conf(), kMinimal + "[UpNode]\n[UpNodeRecord]\nUpName = OLD\nConnPort = 1\n");
    ASSERT_EQ(Load(), 0) << Log();
    FreeConfigRecords();
    WriteFile(Conf(), kMinimal);
    ASSERT_EQ(Load(), 0) << Log();
    EXPECT_EQ(Config().UpNode.count, 0);
    EXPECT_EQ(ReadFile(Bin()).size(), 52u + 524u + 12u);  // rewritten from the text
}

// A valid binary is at hand, so the -1 proves that a broken text is reported and not hidden by
// older settings. The binary must also stay byte for byte the same.
TEST_F(LoadTest, InvalidTextFailsWithoutConsultingTheBinaryFile) {
    WriteFile(Conf(), kMinimal);
    ASSERT_EQ(Load(), 0);
    FreeConfigRecords();
    std::string bin = ReadFile(Bin());
    WriteFile(Conf(), kMinimal + "Bogus = 1\n");
    EXPECT_EQ(Load(), -1);
    EXPECT_TRUE(Logged("GetConfigFile read configure text file error")) << Log();
    EXPECT_FALSE(Config().Allocated);
    EXPECT_EQ(ReadFile(Bin()), bin);
}

// Only a text file that does not exist may be rebuilt from the binary. A link to itself exists but
// cannot be opened, so the load must fail and leave the link in place.
TEST_F(LoadTest, UnreadableTextFileIsNotReplacedFromTheBinaryFile) {
    WriteFile(Conf(), kMinimal);
    ASSERT_EQ(Load(), 0);
    FreeConfigRecords();
    ASSERT_EQ(unlink(Conf().c_str()), 0);
    ASSERT_EQ(symlink(Conf().c_str(), Conf().c_str()), 0);  // opening it loops
    EXPECT_EQ(Load(), -1);
    EXPECT_TRUE(Logged("GetConfigFile read configure text file error")) << Log();
    struct stat st {};
    // lstat looks at the link itself; stat would follow the loop and fail.
    ASSERT_EQ(lstat(Conf().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(LoadTest, FailedBinaryRewriteDoesNotFailTheLoad) {
    WriteFile(Conf(), kMinimal);
    // The directory is never created, so the binary cannot be written, while the text loads
    // normally.
    std::string bin = root_ + "/missing/KeshUser.bin";
    EXPECT_EQ(GetConfigFileAt(Conf().c_str(), bin.c_str()), 0);
    EXPECT_TRUE(Logged("GetConfigFile write configure bin file error")) << Log();
    EXPECT_TRUE(Config().Allocated);
}

// Allocation takes its sizes from the counts already set, here 2 up nodes. Freeing clears both
// count and pointer, and a second call of either function without the other between returns -1.
TEST_F(LoadTest, RecordArraysAreAllocatedOnce) {
    Config().UpNode.count = 2;
    ASSERT_EQ(AllocConfigRecords(), 0);
    EXPECT_EQ(UpNodes().size(), 2u);
    EXPECT_EQ(AllocConfigRecords(), -1);
    EXPECT_EQ(FreeConfigRecords(), 0);
    EXPECT_EQ(Config().UpNode.count, 0);
    EXPECT_EQ(Config().UpNode.data, nullptr);
    EXPECT_EQ(FreeConfigRecords(), -1);
}

// --- corrupt binary files ---------------------------------------------------

struct Corruption {
    const char* name;
    // Changes the bytes in place and may shorten the string. A plain function pointer suffices, as
    // the lambdas below capture nothing.
    void (*damage)(std::string& bin);
    std::string message;
};

// Makes GoogleTest print the case's name for a failing parameter instead of its raw bytes. It is
// found by argument lookup, so it must stay in the namespace of Corruption.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

// Overwrites one count and leaves the records alone, so the header no longer matches the data.
// Slot 3, for example, is at byte 12.
void SetCount(std::string& bin, int slot, std::int32_t count) {
    std::memcpy(bin.data() + 4 * slot, &count, sizeof count);
}

// Offsets in the binary file of kNode.
constexpr std::size_t kSystemAt = 52;
// 52 + 524 = 576; the send queue then starts at 576 + 180 + 96 = 852. These hold only while kNode
// has one record of each kind before it.
constexpr std::size_t kUpNodeAt = kSystemAt + 524;
constexpr std::size_t kSendQueueAt = kUpNodeAt + 180 + 96;

class CorruptBinaryTest : public LoadTest, public ::testing::WithParamInterface<Corruption> {};

// Builds a good binary from the text, removes the text so that the loader must use the binary, and
// damages one thing in it. The general read error, the specific reason and the loader's own error
// must all be logged.
TEST_P(CorruptBinaryTest, FailsTheLoadAndLeavesNothingLoaded) {
    WriteFile(Conf(), kNode);
    ASSERT_EQ(Load(), 0) << Log();
    FreeConfigRecords();
    ASSERT_EQ(unlink(Conf().c_str()), 0);
    std::string bin = ReadFile(Bin());
    GetParam().damage(bin);
    WriteFile(Bin(), bin);

    EXPECT_EQ(Load(), -1);
    EXPECT_TRUE(Logged("read BinParaFile error, [" + Bin() + "]")) << Log();
    EXPECT_TRUE(Logged(GetParam().message)) << "expected [" << GetParam().message << "] in\n" << Log();
    EXPECT_TRUE(Logged("GetConfigFile read configure bin file error")) << Log();
    EXPECT_FALSE(Config().Allocated);
    EXPECT_FALSE(Exists(Conf()));  // no text file made from a bad binary one
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptBinaryTest,
    ::testing::Values(
        Corruption{"ShorterThanItsCounts", [](std::string& b) { b.resize(b.size() - 1); }, "|105:"},
        Corruption{"CountBlockCut", [](std::string& b) { b.resize(20); }, "|105:"},
        Corruption{"HugeCount", [](std::string& b) { SetCount(b, 11, 0x7fffffff); }, "|105:"},
        Corruption{"NegativeCount", [](std::string& b) { SetCount(b, 3, -1); }, "negative count of Route"},
        Corruption{"TwoSystemRecords", [](std::string& b) { SetCount(b, 0, 2); }, "not exactly one System record"},
        Corruption{"NoSystemRecord", [](std::string& b) { SetCount(b, 0, 0); }, "not exactly one System record"},
        Corruption{"WrongVersion", [](std::string& b) { b[kSystemAt] = 1; }, "layout version"},
        Corruption{"CountOverItsLimit",
                   [](std::string& b) {
                       std::int32_t zero = 0;
                       // The limit drops to 0 while the file still holds one up node, hence "1 >
                       // 0".
                       std::memcpy(b.data() + kSystemAt + 176, &zero, 4);  // UpNodeNum
                   },
                   "UpNode num over para limit, 1 > 0"},
        Corruption{"PriorLinkOutOfRange",
                   [](std::string& b) {
                       std::int32_t index = 1;
                       // The queue has one prior and the file stores one, so 0 is the only valid
                       // index.
                       std::memcpy(b.data() + kSendQueueAt + 4, &index, 4);
                   },
                   "SendQueueRecord 0: PriorRecord link out of range"},
        Corruption{"TooManyPriors",
                   [](std::string& b) {
                       std::int32_t n = 11;
                       // Eleven priors from index 0 would run past the single one stored.
                       std::memcpy(b.data() + kSendQueueAt, &n, 4);
                   },
                   "SendQueueRecord 0: PriorRecord link out of range"},
        Corruption{"UnterminatedString",
                   [](std::string& b) { std::memset(b.data() + kUpNodeAt, 'x', 21); },
                   "UpNodeRecord 0: UpName is not terminated in its field"},
        Corruption{"BlockSizeZero",
                   [](std::string& b) { std::memset(b.data() + kSendQueueAt + 120, 0, 4); },
                   "SendQueueRecord 0: QueSndBlkSize is below 1"},
        // What the text reader refuses, the binary loader refuses too.
        Corruption{"NegativeSysBuffNum",
                   [](std::string& b) {
                       std::int32_t n = -1;
                       std::memcpy(b.data() + kUpNodeAt + 132, &n, 4);
                   },
                   "UpNodeRecord 0: SysBuffNum is -1"},
        Corruption{"PathInANodeName", [](std::string& b) { std::memcpy(b.data() + kUpNodeAt, "../x", 5); },
                   "UpNodeRecord 0 UpName \"../x\" is not a valid name"},
        Corruption{"LineBreakInAText", [](std::string& b) { std::memcpy(b.data() + kUpNodeAt + 22, "1\r2", 4); },
                   "UpNodeRecord 0: NodeIP holds a line break"}));

TEST_F(LoadTest, BytesAfterTheLastRecordAreIgnored) {
    WriteFile(Conf(), kNode);
    ASSERT_EQ(Load(), 0);
    std::vector<std::string> loaded = Snapshot();
    FreeConfigRecords();
    ASSERT_EQ(unlink(Conf().c_str()), 0);
    // The old content is read in full before WriteFile replaces the file. A longer file is
    // accepted, while one byte too few is refused above.
    WriteFile(Bin(), ReadFile(Bin()) + "trailing");
    ASSERT_EQ(Load(), 0) << Log();
    EXPECT_EQ(Snapshot(), loaded);
}

TEST_F(LoadTest, MissingBinaryFileIsAnOpenError) {
    EXPECT_EQ(ReadBinParaFile(Path("absent.bin").c_str()), -1);
    EXPECT_TRUE(Logged("open BinParaFile error, [" + Path("absent.bin") + "]")) << Log();
}

}  // namespace
}  // namespace configtest
