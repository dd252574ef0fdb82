// Small text routines: padding, cutting, trimming, skipping, byte order,
// environment references and name patterns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "public/text.h"

namespace {

// A fixed field: the text, then zeros, then guard bytes that must survive.
template <size_t N>
struct Field {
    // The guard is laid over everything first, then the zeros over the field. A text of N or more
    // characters leaves no NUL inside the field, so the tests keep their texts shorter.
    explicit Field(const char* text) {
        std::memset(bytes, '#', sizeof bytes);
        std::memset(bytes, 0, N);
        std::strncpy(bytes, text, N);
    }
    // Looks just at the 8 bytes behind the field; a write within the field has to be found by
    // comparing the text.
    bool GuardIntact() const {
        for (size_t i = N; i < sizeof bytes; ++i)
            if (bytes[i] != '#') return false;
        return true;
    }
    char bytes[N + 8];
};

TEST(StrRFillChrTest, PadsToTheWidthOnly) {
    struct Case { const char* text; int width; const char* want; };
    // A text longer than the width is left whole, not cut, and width 0 adds nothing.
    for (const Case& c : {Case{"ab", 5, "ab..."}, Case{"abcde", 5, "abcde"},
                          Case{"abcdefg", 5, "abcdefg"}, Case{"", 3, "..."},
                          Case{"ab", 0, "ab"}}) {
        Field<8> field(c.text);
        // The routine works in place and returns the buffer it was given.
        EXPECT_EQ(field.bytes, StrRFillChr(field.bytes, c.width, '.'));
        EXPECT_STREQ(c.want, field.bytes) << c.text << " to " << c.width;
    }
}

TEST(StrRCutChrTest, CutsAtTheCharacterOrTheLength) {
    struct Case { const char* text; int length; const char* want; };
    // Whichever comes first decides: in "ab cd" with length 20 the blank at position 2, in
    // "abcdef" with length 3 the length. A negative length acts like 0 and empties the text.
    for (const Case& c : {Case{"ab cd", 20, "ab"}, Case{"abcdef", 3, "abc"},
                          Case{"abc def", 3, "abc"}, Case{"ab", 20, "ab"},
                          Case{"abc", 0, ""}, Case{"abc", -2, ""}, Case{" x", 5, ""}}) {
        Field<8> field(c.text);
        StrRCutChr(field.bytes, c.length, ' ');
        EXPECT_STREQ(c.want, field.bytes) << c.text << " at " << c.length;
        // A text shorter than the length is never written past its end.
        EXPECT_TRUE(field.GuardIntact());
    }
}

TEST(XFieldTest, CopiesBytesInReverseOrderAlsoInPlace) {
    const unsigned char source[4] = {1, 2, 3, 4};
    unsigned char out[4] = {};
    xField(source, out, 4);
    EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), std::vector<int>(out, out + 4));
    // Source and destination are the same here, so bytes must be swapped in pairs or buffered. A
    // plain forward copy of 4 3 2 1 would overwrite bytes it still needs and give 1 2 2 1.
    xField(out, out, 4);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), std::vector<int>(out, out + 4));
}

TEST(ByteOrderTest, ReversesBytes) {
    EXPECT_EQ(0x78563412u, xL(0x12345678u));
    EXPECT_EQ(0x3412u, xS(0x1234u));
}

TEST(BlankRoutinesTest, CutAndSkip) {
    // The text ends at the first blank, position 6; the tab and x behind it no longer count. The
    // next case shows that a tab alone ends it too.
    Field<12> name("QUEUE1 \tx");
    EXPECT_STREQ("QUEUE1", StrDelFrmFstSpace(name.bytes));
    Field<12> tabbed("Q2\tx");
    EXPECT_STREQ("Q2", StrDelFrmFstSpace(tabbed.bytes));
    const char* text = " \t value";
    // Blank, tab and blank are skipped, so the result points 3 characters into the same text and
    // nothing is copied.
    EXPECT_EQ(text + 3, StrJumpSpace(text));
}

TEST(CheckLineNullTest, CommentAndBlankLinesAreNull) {
    EXPECT_EQ(nullptr, CheckLineNull(""));
    EXPECT_EQ(nullptr, CheckLineNull("   "));
    EXPECT_EQ(nullptr, CheckLineNull("# comment"));
    EXPECT_EQ(nullptr, CheckLineNull(" \t# comment"));
    const char* line = "  key=1";
    // For a line with content the result is its first character that is not blank, so a caller can
    // go on parsing from there.
    EXPECT_EQ(line + 2, CheckLineNull(line));
}

TEST(ZorTrimTest, TrimsBlanksTabsAndNewlinesButNotCarriageReturns) {
    struct Case { const char* text; const char* want; };
    // The trimmed text is moved to the front of the buffer and its new length returned. In the
    // carriage return cases the newline or blank outside goes, but the return stays and ends the
    // trimming on its side.
    for (const Case& c : {Case{" \tname\n", "name"}, Case{"a b", "a b"}, Case{" \n\t", ""},
                          Case{"", ""}, Case{"x\r\n", "x\r"}, Case{"\rx ", "\rx"}}) {
        Field<12> field(c.text);
        EXPECT_EQ(static_cast<int>(std::strlen(c.want)), zor_trim(field.bytes)) << c.text;
        EXPECT_STREQ(c.want, field.bytes);
    }
}

TEST(JumpLocTest, SkipsWordsAndTheWhiteSpaceAfterThem) {
    const char* text = "zor  -c\tstart \n node";
    // Zero or a negative count leaves the position where it was.
    EXPECT_STREQ(text, JumpLoc(text, 0));
    EXPECT_STREQ(text, JumpLoc(text, -1));
    EXPECT_STREQ("-c\tstart \n node", JumpLoc(text, 1));
    // Three words are skipped, and the mixed blank, newline, blank after the third counts as one
    // gap.
    EXPECT_STREQ("node", JumpLoc(text, 3));
    // The text has four words, so a count of 9 stops at the terminating NUL instead of running
    // past it.
    EXPECT_STREQ("", JumpLoc(text, 9));
    // Leading white space is not a word: the count of 1 is used up by a, and the result is b.
    EXPECT_STREQ("b", JumpLoc("  a b", 1));
}

class ReplaceEnvTest : public testing::Test {
protected:
    // One variable is set, replacing any inherited value, and the other removed, so the results do
    // not depend on the environment the tests are started in.
    void SetUp() override {
        setenv("ZORTEST_HOME", "/opt/zor", 1);
        unsetenv("ZORTEST_UNSET");
    }
    void TearDown() override { unsetenv("ZORTEST_HOME"); }
};

TEST_F(ReplaceEnvTest, ReplacesReferencesInPlace) {
    // An unset variable is replaced by nothing, which turns the third case into xy. The single
    // percent sign in "50% done" has no partner, so it is ordinary text and stays.
    struct Case { const char* text; const char* want; };
    for (const Case& c :
         {Case{"%ZORTEST_HOME%/bin", "/opt/zor/bin"},
          Case{"a%ZORTEST_HOME%b%ZORTEST_HOME%", "a/opt/zorb/opt/zor"},
          Case{"x%ZORTEST_UNSET%y", "xy"}, Case{"no refs", "no refs"},
          Case{"50% done", "50% done"}}) {
        // The routine gets no buffer size, so the buffer must have the full kReplaceEnvBufSize,
        // however short the text is.
        std::vector<char> buffer(kReplaceEnvBufSize);
        std::strcpy(buffer.data(), c.text);
        EXPECT_EQ(buffer.data(), ReplaceEnvInStr(buffer.data(), '%')) << c.text;
        EXPECT_STREQ(c.want, buffer.data());
    }
    EXPECT_EQ(nullptr, ReplaceEnvInStr(nullptr, '%'));
}

TEST_F(ReplaceEnvTest, ResultThatWouldNotFitLeavesTheTextUnchanged) {
    // The value alone is as long as the whole buffer, so there is no room for its NUL even without
    // the text before it.
    const std::string longValue(kReplaceEnvBufSize, 'v');
    setenv("ZORTEST_LONG", longValue.c_str(), 1);
    std::vector<char> buffer(kReplaceEnvBufSize);
    std::strcpy(buffer.data(), "pre%ZORTEST_LONG%");
    // A null result reports the failure, and the text must still hold the unexpanded reference, so
    // a caller never sees half a replacement.
    EXPECT_EQ(nullptr, ReplaceEnvInStr(buffer.data(), '%'));
    EXPECT_STREQ("pre%ZORTEST_LONG%", buffer.data());
    unsetenv("ZORTEST_LONG");
}

// The field n is the number of characters that count, and want is 0 for a match and -1 for none.
struct MatchCase {
    const char* pattern;
    const char* name;
    int n;
    int want;
};

class StrMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(StrMatchTest, ComparesFixedFields) {
    const MatchCase& c = GetParam();
    // Both sides as zero-filled fixed fields of n + 1 bytes.
    std::vector<char> pattern(c.n + 1, '\0');
    std::vector<char> name(c.n + 1, '\0');
    // At most n characters are copied, so the extra byte stays NUL: with n = 3, ABCX becomes ABC.
    std::strncpy(pattern.data(), c.pattern, c.n);
    std::strncpy(name.data(), c.name, c.n);
    EXPECT_EQ(c.want, StrMatch(pattern.data(), name.data(), c.n))
        << "'" << c.pattern << "' vs '" << c.name << "' n=" << c.n;
}

// A question mark takes one character, so "ORD?" fails on ORDXY because Y is left over. An empty
// pattern matches an empty name but not A, and with n = 0 nothing is compared, so ABX matches ABY.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrMatchTest,
    testing::Values(MatchCase{"ORD*", "ORDERS", 40, 0}, MatchCase{"ORD?", "ORDX", 40, 0},
                    MatchCase{"ORD?", "ORDXY", 40, -1}, MatchCase{"ABC", "ABD", 40, -1},
                    MatchCase{"ABC", "ABC", 40, 0}, MatchCase{"ABC", "ABCD", 40, -1},
                    MatchCase{"ABCD", "ABC", 40, -1},
                    // "?" in last place of a pattern one longer than the name
                    MatchCase{"ORD?", "ORD", 40, 0}, MatchCase{"*", "", 40, 0},
                    MatchCase{"", "", 40, 0}, MatchCase{"", "A", 40, -1},
                    // only the first n characters count
                    MatchCase{"ABCX", "ABCY", 3, 0}, MatchCase{"ABX", "ABY", 0, 0},
                    MatchCase{"A?C*", "ABCDEF", 21, 0}, MatchCase{"A?C*", "AXDEF", 21, -1}),
    [](const auto& info) {
        // gtest accepts letters, digits and underscores in these names, so the two wildcards are
        // replaced by letters. The index in front keeps the names unique, which gtest also
        // requires.
        std::string name = std::string(info.param.pattern) + "_" + info.param.name + "_" +
                           std::to_string(info.param.n);
        for (char& c : name) {
            if (c == '*') c = 'S';
            if (c == '?') c = 'Q';
        }
        return "case" + std::to_string(info.index) + "_" + name;
    });

// Fields without room after the text: nothing beyond n bytes, nor beyond a
// NUL, may be read (ASan catches a stray read on the heap copies).
TEST(StrMatchBoundsTest, NeverReadsPastTheFieldOrItsTerminator) {
    auto heap = [](const char* bytes, size_t size) {
        std::vector<char> copy(bytes, bytes + size);
        return copy;
    };
    const auto name = heap("ABCD", 4);       // no NUL at all
    const auto pattern = heap("ABCD", 4);
    EXPECT_EQ(0, StrMatch(pattern.data(), name.data(), 4));
    const auto shortName = heap("AB", 3);    // "AB" and its NUL, nothing after
    const auto longPattern = heap("AB??", 5);
    // Here n is 40, far beyond both copies, so the NULs must end the comparison. After A and B the
    // name is used up, and the remaining question marks may match nothing.
    EXPECT_EQ(0, StrMatch(longPattern.data(), shortName.data(), 40));
    const auto shortPattern = heap("AB", 3);
    // The pattern ends after AB while the name still has C, which is a mismatch. The comparison
    // must stop there, as the 3-byte copy has nothing behind its NUL.
    EXPECT_EQ(-1, StrMatch(shortPattern.data(), name.data(), 4));
    EXPECT_EQ(-1, StrMatch(nullptr, name.data(), 4));
    EXPECT_EQ(-1, StrMatch(pattern.data(), nullptr, 4));
}

}  // namespace
