// Field readers of 'key = value # comment' lines.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "public/text.h"

namespace {

// Checks readers that take a text, a word, a character or a number from a configuration line and
// end the field at a stop character. The BufGet readers get the bare field, while the DefBuf ones
// get a whole line and read behind its first equals sign. Text goes into an Output, whose guard
// bytes reveal an overrun, and is compared with a table of TextCase rows; the number readers loop
// over IntCase rows. A result of 0 goes with a completed read, which for text may be empty, and -1
// with a missing, cut or refused one.
constexpr char kGuard = '@';

// An output field of maximum + 1 bytes followed by guard bytes: a reader
// that writes past maximum characters and the NUL is caught.
struct Output {
    // For a maximum of 5 this makes 14 bytes: 0 to 5 belong to the reader and 6 to 13 must stay
    // guards. The size uses the parameter, not the member of the same name, which is set after
    // bytes.
    explicit Output(int maximum) : bytes(maximum + 1 + 8, kGuard), maximum(maximum) {}
    char* data() { return bytes.data(); }
    bool GuardIntact() const {
        for (size_t i = maximum + 1; i < bytes.size(); ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    std::vector<char> bytes;
    int maximum;
};

// maximum counts characters without the NUL. want is checked on failure too, where it holds the
// part that fitted.
struct TextCase {
    const char* name;
    const char* text;
    int maximum;
    int result;
    const char* want;
};

// The name becomes part of the test's name, so it must be unique within its table and free of
// blanks and punctuation.
std::string CaseName(const testing::TestParamInfo<TextCase>& info) { return info.param.name; }

class BufGetValueTest : public testing::TestWithParam<TextCase> {};

TEST_P(BufGetValueTest, KeepsInnerBlanksAndDropsTrailingOnes) {
    const TextCase& c = GetParam();
    Output out(c.maximum);
    EXPECT_EQ(c.result, BufGetValue(c.text, out.data(), c.maximum, '#'));
    EXPECT_STREQ(c.want, out.data());
    EXPECT_TRUE(out.GuardIntact());
}

// Trailing blanks do not count against the limit: "abcde   " fits in 5. In "abcd efg" the first
// five characters end in a blank, which is dropped, yet the result is -1 because "efg" was lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufGetValueTest,
    testing::Values(TextCase{"fits", "  abc def   # note", 10, 0, "abc def"},
                    TextCase{"tooLong", "  abc def   # note", 5, -1, "abc d"},
                    TextCase{"exactWithTrailingBlanks", "abcde   ", 5, 0, "abcde"},
                    TextCase{"blankAtLimit", "abcd efg", 5, -1, "abcd"},
                    TextCase{"stopRightAway", "   # note", 5, 0, ""},
                    TextCase{"empty", "", 5, 0, ""},
                    TextCase{"tabsKeptInside", "\ta\tb\t", 5, 0, "a\tb"},
                    TextCase{"zeroMaximum", "x", 0, -1, ""}),
    CaseName);

class BufGetStringTest : public testing::TestWithParam<TextCase> {};

TEST_P(BufGetStringTest, TakesOneWord) {
    const TextCase& c = GetParam();
    Output out(c.maximum);
    EXPECT_EQ(c.result, BufGetString(c.text, out.data(), c.maximum, '#'));
    EXPECT_STREQ(c.want, out.data());
    EXPECT_TRUE(out.GuardIntact());
}

// Text behind the word is ignored, so "  QIN other" succeeds; -1 is for a word that is itself
// longer than the maximum. A field of blanks gives 0 and an empty word.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufGetStringTest,
    testing::Values(TextCase{"word", "  QIN other", 8, 0, "QIN"},
                    TextCase{"stopEndsWord", "QIN#x", 8, 0, "QIN"},
                    TextCase{"tabEndsWord", "\tQ1\tQ2", 8, 0, "Q1"},
                    TextCase{"exact", "ABCDE", 5, 0, "ABCDE"},
                    TextCase{"tooLong", "ABCDEFG rest", 5, -1, "ABCDE"},
                    TextCase{"nothing", "  ", 5, 0, ""}),
    CaseName);

TEST(DefFormsTest, ReadTheTextAfterTheFirstEquals) {
    Output out(20);
    EXPECT_EQ(0, DefBufGetValue("Path = /a b/c = d # x", out.data(), 20, '#'));
    EXPECT_STREQ("/a b/c = d", out.data());
    EXPECT_EQ(0, DefBufGetString("Name=  QUEUE1  # x", out.data(), 20, '#'));
    EXPECT_STREQ("QUEUE1", out.data());
    char c = 0;
    EXPECT_EQ(0, DefBufGetChar("Flag = Y", &c, '#'));
    EXPECT_EQ('Y', c);
    const char* line = "Key =   value";
    // The equals sign is at index 4 and blanks fill 5 to 7, so the result points at index 8 of the
    // caller's own line.
    EXPECT_EQ(line + 8, DefBufGetValueLoc(line));
    EXPECT_EQ(nullptr, DefBufGetValueLoc("Key value"));
}

TEST(DefFormsTest, WithoutEqualsGiveMinusOneAndAnEmptyResult) {
    Output out(20);
    // Old text in the buffer shows that a failed read empties it rather than leaving it as it was.
    std::strcpy(out.data(), "stale");
    EXPECT_EQ(-1, DefBufGetValue("Path /a", out.data(), 20, '#'));
    EXPECT_STREQ("", out.data());
    std::strcpy(out.data(), "stale");
    EXPECT_EQ(-1, DefBufGetString("Path /a", out.data(), 20, '#'));
    EXPECT_STREQ("", out.data());
    int n = 7;
    EXPECT_EQ(-1, DefBufGetInt("Port 5000", &n, '#'));
    EXPECT_EQ(-1, DefBufGetXInt("Mask ff", &n, '#'));
    char c = 0;
    EXPECT_EQ(-1, DefBufGetChar("Flag Y", &c, '#'));
}

TEST(BufGetCharTest, FirstNonBlankUnlessItIsTheStop) {
    char c = 0;
    EXPECT_EQ(0, BufGetChar("  \tN", &c, '#'));
    EXPECT_EQ('N', c);
    EXPECT_EQ(-1, BufGetChar("   ", &c, '#'));
    // The search ends at the stop character, so the Y behind it is not found.
    EXPECT_EQ(-1, BufGetChar("  # Y", &c, '#'));
}

struct IntCase {
    const char* text;
    int result;
    int want;
};

// Text without digits reads as 0 and still succeeds; -1 means that nothing stood before the stop
// or the end. Values out of range are clamped to INT_MAX or INT_MIN.
TEST(BufGetIntTest, ReadsLikeAtoiWithoutOverflow) {
    for (const IntCase& c :
         {IntCase{"5000", 0, 5000}, IntCase{"  -42 # x", 0, -42}, IntCase{"+7", 0, 7},
          IntCase{"12ab", 0, 12}, IntCase{"abc", 0, 0}, IntCase{"12#3", 0, 12},
          IntCase{"99999999999999999999", 0, INT_MAX},
          IntCase{"-99999999999999999999", 0, INT_MIN}, IntCase{"-2147483648", 0, INT_MIN},
          IntCase{"2147483647", 0, INT_MAX}, IntCase{"   ", -1, 31}, IntCase{" # 5", -1, 31},
          IntCase{"", -1, 31}}) {
        // The rows with result -1 want 31 back, which shows that a failed read leaves the target
        // untouched.
        int n = 31;
        EXPECT_EQ(c.result, BufGetInt(c.text, &n, '#')) << "'" << c.text << "'";
        EXPECT_EQ(c.want, n) << "'" << c.text << "'";
    }
    int n = 0;
    EXPECT_EQ(0, DefBufGetInt("Port = 5000 # main", &n, '#'));
    EXPECT_EQ(5000, n);
    EXPECT_EQ(-1, DefBufGetInt("Port = # none", &n, '#'));
}

// Eight digits fill the int bit by bit, so FFFFFFFF is -1. A longer number saturates to the same
// -1; keeping the low 32 bits of 123456789abc would have given 56789abc instead.
TEST(BufGetXIntTest, ReadsHexLikeScanfPercentX) {
    for (const IntCase& c :
         {IntCase{"ff", 0, 0xff}, IntCase{" 0x1000000 # mask", 0, 0x1000000},
          IntCase{"FFFFFFFF", 0, -1}, IntCase{"80000000", 0, INT_MIN},
          IntCase{"123456789abc", 0, -1}, IntCase{"zz", 0, 0}, IntCase{"0x", 0, 0},
          IntCase{"-1", 0, -1}, IntCase{"  ", -1, 31}}) {
        int n = 31;
        EXPECT_EQ(c.result, BufGetXInt(c.text, &n, '#')) << "'" << c.text << "'";
        EXPECT_EQ(c.want, n) << "'" << c.text << "'";
    }
    int n = 0;
    EXPECT_EQ(0, DefBufGetXInt("Mask = 0x1f", &n, '#'));
    EXPECT_EQ(0x1f, n);
}

// Source and destination are both covered. The locator has no result code, so it reports a null
// line by returning null.
TEST(FieldReadersTest, NullArgumentsAreRefused) {
    char out[4];
    int n;
    EXPECT_EQ(-1, BufGetValue(nullptr, out, 3, '#'));
    EXPECT_EQ(-1, BufGetValue("x", nullptr, 3, '#'));
    EXPECT_EQ(-1, BufGetString(nullptr, out, 3, '#'));
    EXPECT_EQ(-1, BufGetChar(nullptr, out, '#'));
    EXPECT_EQ(-1, BufGetInt(nullptr, &n, '#'));
    EXPECT_EQ(-1, BufGetXInt("1", nullptr, '#'));
    EXPECT_EQ(-1, DefBufGetValue(nullptr, out, 3, '#'));
    EXPECT_EQ(nullptr, DefBufGetValueLoc(nullptr));
}

}  // namespace
