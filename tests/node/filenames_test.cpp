// File names of file messages: the quoted forms of a file message's content,
// full paths under the send-files directory, and names received from another
// node that must stay inside their directory.
#include <gtest/gtest.h>

#include <string>

#include "node/filenames.h"

namespace {

// For a refused content the row's source and target are null, since the test then checks that the
// buffers kept their old text. The quotes field counts quote characters, so one quoted name gives
// 2 and a pair gives 4.
struct ParseCase {
    const char* content;
    int result;
    const char* source;
    const char* target;
    int quotes;
};

// A single quoted name serves as both source and target: a full path leaves its last part as the
// target, so "/data/in/a.txt" gives "a.txt", while a relative name such as "dir/a.txt" is kept
// whole. Text without quotes succeeds with two empty names; an unclosed quote is refused.
const ParseCase kParseCases[] = {
    {"\"c:/data/a.txt\"", 0, "c:/data/a.txt", "a.txt", 2},
    {"\"/data/in/a.txt\"", 0, "/data/in/a.txt", "a.txt", 2},
    {"\"a.txt\"", 0, "a.txt", "a.txt", 2},
    {"\"dir/a.txt\"", 0, "dir/a.txt", "dir/a.txt", 2},
    {"\"x\" \"y\"", 0, "x", "y", 4},
    {"\"c:\\data\\a.txt\" \"b\\c.txt\"", 0, "c:/data/a.txt", "b/c.txt", 4},
    {"\"c:\\data\\a.txt\"", 0, "c:/data/a.txt", "a.txt", 2},
    {"no quotes", 0, "", "", 0},
    {"\"x", -1, nullptr, nullptr, 0},
    {"\"x\" \"y", -1, nullptr, nullptr, 0},
};

TEST(ParseFileNames, QuotedForms) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.content);
        // The parser turns backslashes inside the content itself, so it works on a writable copy
        // and not on the table's literal.
        std::string content = c.content;
        const std::string before = content;
        // The marker tells a buffer left alone from one set to an empty name, which the row
        // without quotes expects.
        char source[64] = "unchanged";
        char target[64] = "unchanged";
        int quotes = -1;
        EXPECT_EQ(ParseFileNames(content.data(), static_cast<int>(content.size()), source, target, &quotes),
                  c.result);
        if (c.result == 0) {
            EXPECT_STREQ(source, c.source);
            EXPECT_STREQ(target, c.target);
            EXPECT_EQ(quotes, c.quotes);
            EXPECT_EQ(content.find('\\'), std::string::npos);  // turned in the content too
        } else {
            EXPECT_EQ(content, before);
            EXPECT_STREQ(source, "unchanged");
        }
    }
}

TEST(ParseFileNames, OnlyTheGivenLengthIsWalked) {
    // The first quoted name takes five characters and the space after it is the sixth, so a length
    // of 6 ends just before the second name's opening quote.
    std::string content = "\"a\\b\" \"c\\d\"";
    char source[16], target[16];
    int quotes = 0;
    // The first name alone: the second is beyond the length and untouched.
    ASSERT_EQ(ParseFileNames(content.data(), 6, source, target, &quotes), 0);
    EXPECT_STREQ(source, "a/b");
    EXPECT_STREQ(target, "a/b");
    EXPECT_EQ(content, "\"a/b\" \"c\\d\"");
}

TEST(ParseFileNames, ANameThatDoesNotFitIsRefusedAndNothingChanges) {
    // The first name needs 17 bytes with its terminator and the source buffer has 8. The target
    // "t" would fit, yet neither buffer may change and the content must keep its backslashes.
    std::string content = "\"c:\\long\\name.txt\" \"t\"";
    const std::string before = content;
    char source[8] = "keep";
    char target[8] = "keep";
    EXPECT_EQ(ParseFileNames(content.data(), static_cast<int>(content.size()), source, target, nullptr), -1);
    EXPECT_EQ(content, before);
    EXPECT_STREQ(source, "keep");
    EXPECT_STREQ(target, "keep");
}

// A drive counts as a full path when a slash follows the colon: "c:/x" passes, "c:" and "c:x" do
// not. A null name is answered with false.
TEST(IsFullPath, DriveAndRootPaths) {
    EXPECT_TRUE(IsFullPath("c:/x"));
    EXPECT_TRUE(IsFullPath("/x"));
    EXPECT_TRUE(IsFullPath("/"));
    EXPECT_FALSE(IsFullPath("c:"));
    EXPECT_FALSE(IsFullPath("x/y"));
    EXPECT_FALSE(IsFullPath("c:x"));
    EXPECT_FALSE(IsFullPath(""));
    EXPECT_FALSE(IsFullPath(nullptr));
}

TEST(MakeFullPath, RelativeNamesGoUnderTheDirectory) {
    // This buffer is input and output: the directory is put before the name in place, while target
    // receives the relative name as it was given.
    char name[64] = "in/a.txt";
    char target[64] = "";
    ASSERT_EQ(MakeFullPath("/srv/send", name, target), 0);
    EXPECT_STREQ(name, "/srv/send/in/a.txt");
    EXPECT_STREQ(target, "in/a.txt");

    char full[64] = "/data/b.txt";
    ASSERT_EQ(MakeFullPath("/srv/send", full, target), 0);
    EXPECT_STREQ(full, "/data/b.txt");
    EXPECT_STREQ(target, "b.txt");
}

TEST(MakeFullPath, ResultsThatDoNotFitAreRefused) {
    char name[16] = "a.txt";
    char target[16] = "keep";
    // Directory, slash and name come to 30 characters against buffers of 16. The refusal must come
    // before either buffer is written.
    EXPECT_EQ(MakeFullPath("/a/rather/long/directory", name, target), -1);
    EXPECT_STREQ(name, "a.txt");
    EXPECT_STREQ(target, "keep");
    EXPECT_EQ(MakeFullPath("", name, target), -1);
}

TEST(CheckPeerFileName, NamesFromOutsideStayInsideTheirDirectory) {
    struct Case {
        const char* name;
        int result;
        const char* after;
    };
    // The rule is about whole path parts, so "a.b..c" passes although it contains two dots in a
    // row. Backslashes count as separators, which is why "..\..\b" is refused like its slashed
    // form, and an empty part, as in "a//b" or "a/", is refused too.
    const Case cases[] = {
        {"a.txt", 0, "a.txt"},
        {"dir\\a.txt", 0, "dir/a.txt"},
        {"a.b..c", 0, "a.b..c"},
        {"..", -1, nullptr},
        {"../etc/passwd", -1, nullptr},
        {"a/../../b", -1, nullptr},
        {"..\\..\\b", -1, nullptr},
        {"/etc/passwd", -1, nullptr},
        {"\\etc\\passwd", -1, nullptr},
        {"c:\\x.txt", -1, nullptr},
        {"c:x.txt", -1, nullptr},
        {"", -1, nullptr},
        {".", -1, nullptr},
        {"./a", -1, nullptr},
        {"a//b", -1, nullptr},
        {"a/", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        std::snprintf(name, sizeof name, "%s", c.name);
        EXPECT_EQ(CheckPeerFileName(name), c.result);
        // An accepted name has its separators turned in place; a refused one must still hold the
        // bytes it came with, backslashes included.
        EXPECT_STREQ(name, c.result == 0 ? c.after : c.name);
    }
}

}  // namespace
