// The checks the library runs but does not export, on its own objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "confapi/confapi_checks.h"
#include "config/keshuser_schema.h"

namespace {

// Calls internal checks directly on texts and hand-filled records, with no configuration open.
// They return 0 to accept and something else to refuse, except IsNodePasswordText, which returns a
// truth value. The two keyword-list functions also store a bit mask in the record they are given.
// CheckFileForm is told the record type and needs the schema, which the FileForm fixture installs
// before each test.
TEST(CheckIpAddr, DottedQuads) {
    struct Row {
        const char* text;
        bool valid;
    };
    const Row rows[] = {
        {"10.0.0.1", true},
        {"010.0.0.1", true},  // octal 010 = 8
        {"09.1.1.1", true},   // "0" then 8 or 9: decimal 9
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {" 1.2.3.4", true},   // blanks and a sign before a number are taken
        {"+1.2.3.4", true},
        {"10.0.0", false},
        {"10.0.0.1.5", false},
        {"256.0.0.1", false},
        {"10.0.0.1x", false},
        {"10.0.0.0400", false},  // octal 256
        {"0x1.0.0.1", false},
        {"-1.0.0.1", false},
        {"1.2.3.99999999999999999999", false},
        {"1 .2.3.4", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(CheckIpAddr(row.text) == 0, row.valid) << '"' << row.text << '"';
    EXPECT_NE(CheckIpAddr(nullptr), 0);
}

TEST(KeywordLists, SecurityExitFlagBitsAreRebuilt) {
    UpNodeRecord node{};
    // Old bits that must disappear: the result below is 5, not 0x75, so the mask is built afresh
    // and not added to.
    node.SecExitDefine = 0x70;
    std::strcpy(node.SecurityExitFlag, "NetSec|APISec");
    EXPECT_EQ(ConfParseSecurityExitFlag(node), 0);
    EXPECT_EQ(node.SecExitDefine, 5);
    // TransSec is refused without NetSec. The next text names both and fails only because of the
    // empty word between its two bars.
    std::strcpy(node.SecurityExitFlag, "TransSec");
    EXPECT_NE(ConfParseSecurityExitFlag(node), 0);
    std::strcpy(node.SecurityExitFlag, "NetSec||TransSec");
    EXPECT_NE(ConfParseSecurityExitFlag(node), 0);
    std::strcpy(node.SecurityExitFlag, "netsec");
    EXPECT_NE(ConfParseSecurityExitFlag(node), 0);
}

TEST(KeywordLists, SystemEventMaskIsRebuilt) {
    System sys{};
    std::strcpy(sys.SystemEvent, "Conn|OffLine");
    EXPECT_EQ(ConfParseSystemEvent(sys), 0);
    EXPECT_EQ(sys.EventDefine, 0x3000);
    // The bar at the end leaves an empty last keyword, which refuses the whole list.
    std::strcpy(sys.SystemEvent, "Conn|");
    EXPECT_NE(ConfParseSystemEvent(sys), 0);
}

TEST(NodePasswordText, EmptyOrAHashText) {
    EXPECT_TRUE(IsNodePasswordText(""));
    // A hash text has exactly 13 characters from letters, digits, '.' and '/'. The texts below
    // have 12, then 14, then 13 with a '-' among them.
    EXPECT_TRUE(IsNodePasswordText("Wq./09AZaz123"));
    EXPECT_FALSE(IsNodePasswordText("Wq./09AZaz12"));
    EXPECT_FALSE(IsNodePasswordText("Wq./09AZaz1234"));
    EXPECT_FALSE(IsNodePasswordText("Wq./09AZaz12-"));
    EXPECT_FALSE(IsNodePasswordText("NULL"));
}

class FileForm : public ::testing::Test {
protected:
    void SetUp() override { InstallConfigSchema(); }
};

TEST_F(FileForm, TextsMustReadBackAsSaved) {
    // Zero-filled, so the texts that are not set are empty and cannot cause a refusal themselves.
    ProgramRecord program{};
    program.ProgramFlag = 'C';
    std::strcpy(program.ProgramName, "prog name");
    EXPECT_EQ(CheckFileForm(kProgramType, &program), 0);
    // A blank inside a text is fine, as "prog name" shows; at either end it is refused, as are
    // line breaks and the comment sign anywhere.
    for (const char* bad : {"a\nb", "a\rb", "a#b", " ab", "ab\t"}) {
        std::strcpy(program.ProgramName, bad);
        EXPECT_NE(CheckFileForm(kProgramType, &program), 0) << bad;
    }
    // Clears the bad text left by the loop, so that the flag alone decides the next result.
    std::strcpy(program.ProgramName, "");
    program.ProgramFlag = 'Z';
    EXPECT_NE(CheckFileForm(kProgramType, &program), 0);

    TopicRecord topic{};
    // memset writes no NUL; the text ends after 200 characters because the record was zero-filled.
    std::memset(topic.TopicName, 't', 200);
    EXPECT_EQ(CheckFileForm(kTopicType, &topic), 0);
    std::memset(topic.TopicName, 't', 256);
    EXPECT_NE(CheckFileForm(kTopicType, &topic), 0);
}

}  // namespace
