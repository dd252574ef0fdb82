// Taking an element apart, and shaping its texts for the console.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tools/zorerrmsg_catalogue.h"

namespace {

// Feeds hand-built strings to ParseCatalogueEntry, WrapCatalogueText and FormatCatalogueEntry,
// with no catalogue file involved. Parse runs the parser with the tags of number 7 and returns its
// code, the filled entry and whatever it wrote to stderr, so a case can compare the outcome and
// the message together. The wrapping tests go from exact lines of one-byte and two-byte characters
// to random mixtures checked byte by byte against their source. The last test covers the
// formatter, which rewrites the segments of an entry in place.
struct ParseResult {
    int32_t code;
    CatalogueEntry entry;
    std::string err;
};

// The capture has to be open before the parser runs and is closed right after, because gtest
// collects just what reaches stderr between the two calls.
ParseResult Parse(const std::string& body) {
    ParseResult r;
    testing::internal::CaptureStderr();
    r.code = ParseCatalogueEntry(body, BuildCatalogueTags(7), r.entry);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(ParseCatalogueEntry, SplitsTheThreeSegments) {
    const std::string body = "\n<type>E</type>\n<comment>short</comment>\n<errormesg>long\ntext</errormesg>\n";
    auto r = Parse(body);
    ASSERT_EQ(r.code, CatalogueFound) << r.err;
    EXPECT_EQ(r.entry.Segment[0].Text, "E");
    EXPECT_EQ(r.entry.Segment[1].Text, "short");
    EXPECT_EQ(r.entry.Segment[2].Text, "long\ntext");
    // Start and End are byte offsets into the body, and End is one past the last byte of the text.
    // Here 25 bytes precede "short", so Start is 25 and End is 30, where the closing tag begins.
    EXPECT_EQ(r.entry.Segment[1].Start, static_cast<long>(body.find("short")));
    EXPECT_EQ(r.entry.Segment[1].End, static_cast<long>(body.find("</comment>")));
}

TEST(ParseCatalogueEntry, RejectsMisplacedAndMissingTags) {
    // Whole segments that are exchanged or overlap give the first message. A closing tag ahead of
    // its opening tag, or directly behind it with no text between, gives the second. When several
    // tags are missing, as in the empty body, the message names the first one.
    const struct {
        const char* body;
        const char* err;
    } cases[] = {
        {"<comment>c</comment><type>E</type><errormesg>d</errormesg>", "Incorrect order\n"},
        {"<type>E</type><errormesg>d</errormesg><comment>c</comment>", "Incorrect order\n"},
        {"<type>E<comment>c</type></comment><errormesg>d</errormesg>", "Incorrect order\n"},
        {"</type>E<type><comment>c</comment><errormesg>d</errormesg>", "Illeagle order\n"},
        {"<type></type><comment>c</comment><errormesg>d</errormesg>", "Illeagle order\n"},
        {"<type>E</type><comment>c</comment><errormesg></errormesg>", "Illeagle order\n"},
        {"<type>E</type><errormesg>d</errormesg>", "Missing tag <comment>\n"},
        {"<type>E</type><comment>c</comment><errormesg>d", "Missing tag </errormesg>\n"},
        {"", "Missing tag <type>\n"},
    };
    for (const auto& c : cases) {
        auto r = Parse(c.body);
        EXPECT_EQ(r.code, CatalogueMalformed) << c.body;
        EXPECT_EQ(r.err, c.err) << c.body;
    }
}

TEST(WrapCatalogueText, BreaksAsciiAt80Bytes) {
    const std::string a80(80, 'a'), b80(80, 'b'), c40(40, 'c');
    // Breaks go between full lines and none follows the last: 200 bytes become lines of 80, 80 and
    // 40.
    EXPECT_EQ(WrapCatalogueText(a80 + b80 + c40), a80 + "\n" + b80 + "\n" + c40);
    // A full line gets no break unless another byte follows it.
    EXPECT_EQ(WrapCatalogueText(a80), a80);
    // A newline of the text that falls right after 80 bytes must not be doubled by an inserted
    // one.
    EXPECT_EQ(WrapCatalogueText(a80 + "\n" + c40), a80 + "\n" + c40);
    // The text's own newline starts the count again.
    EXPECT_EQ(WrapCatalogueText(c40 + "\n" + a80 + "x"), c40 + "\n" + a80 + "\nx");
    EXPECT_EQ(WrapCatalogueText(""), "");
}

TEST(WrapCatalogueText, NeverSplitsAGbkCharacter) {
    const std::string zhong = "\xD6\xD0";  // one two-byte character
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += zhong;
    // 40 characters fill a line exactly.
    EXPECT_EQ(WrapCatalogueText(forty + forty + "x"), forty + "\n" + forty + "\nx");
    // One ASCII byte first: the 80th byte would lead a character, so the
    // line ends after 79 bytes.
    const std::string thirtyNine = forty.substr(2);
    EXPECT_EQ(WrapCatalogueText("a" + forty), "a" + thirtyNine + "\n" + zhong);
    // A second byte in the ASCII range still belongs to its character.
    const std::string withLowTrail = "\x81\x40";
    // With 79 bytes on the line, the character would end at byte 81, so the break goes before it.
    // Its second byte 0x40 is also the ASCII '@', so it can be told apart only by reading on from
    // the lead byte.
    std::string text(79, 'x');
    EXPECT_EQ(WrapCatalogueText(text + withLowTrail + "y"), text + "\n" + withLowTrail + "y");
    // A lead byte cut off at the end of the text stands alone.
    EXPECT_EQ(WrapCatalogueText(std::string(79, 'x') + "\xD6"), std::string(79, 'x') + "\xD6");
}

TEST(WrapCatalogueText, MixedTextKeepsEveryByteAndEveryCharacterWhole) {
    // The fixed seed gives the same texts on each run with the same standard library, so a failing
    // round can be repeated.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> kind(0, 9), lead(0x81, 0xFE), trail(0x40, 0xFE), ascii(0x20, 0x7E);
    for (int round = 0; round < 50; ++round) {
        std::string text;
        std::vector<bool> starts;  // does a character begin at this byte
        for (int i = 0; i < 600; ++i) {
            const int k = kind(rng);
            if (k < 5) {
                // The vector gets one entry per byte, not per character, so that an index into the
                // text is also an index into it.
                starts.push_back(true), starts.push_back(false);
                text += static_cast<char>(lead(rng));
                int t = trail(rng);
                // 0x7F is not a valid second byte in GBK, so it is replaced by its neighbour.
                text += static_cast<char>(t == 0x7F ? 0x80 : t);
            } else if (k == 9) {
                starts.push_back(true), text += '\n';
            } else {
                starts.push_back(true), text += static_cast<char>(ascii(rng));
            }
        }
        const std::string wrapped = WrapCatalogueText(text);
        std::size_t src = 0, column = 0;
        for (char c : wrapped) {
            // A newline that the source does not have at this position is an inserted break. It
            // must stand where a character begins, and it does not advance the source position.
            if (c == '\n' && (src >= text.size() || text[src] != '\n')) {
                ASSERT_TRUE(starts[src]) << "break inside a character, round " << round;
                column = 0;
                continue;
            }
            ASSERT_LT(src, text.size());
            ASSERT_EQ(c, text[src]);
            column = c == '\n' ? 0 : column + 1;
            ASSERT_LE(column, CatalogueLineWidth);
            ++src;
        }
        // The loop alone would accept output that stops early; this shows that the end of the
        // source was reached.
        EXPECT_EQ(src, text.size());
    }
}

TEST(FormatCatalogueEntry, TypeLettersBecomeTheirTexts) {
    // Blanks around a known letter are ignored, while an unknown letter or a longer word stays as
    // it is, without an added newline.
    const struct {
        const char* letter;
        const char* text;
    } cases[] = {
        {"E", "\xC0\xE0\xD0\xCD\xA3\xBA\xB3\xF6\xB4\xED\xD0\xC5\xCF\xA2\n"},
        {"M", "\xC0\xE0\xD0\xCD\xA3\xBA\xD5\xFD\xB3\xA3\xD0\xC5\xCF\xA2\n"},
        {" W\n", "\xC0\xE0\xD0\xCD\xA3\xBA\xBE\xAF\xB8\xE6\xD0\xC5\xCF\xA2\n"},
        {"X", "X"},
        {"EE", "EE"},
    };
    for (const auto& c : cases) {
        CatalogueEntry entry;
        entry.Segment[0].Text = c.letter;
        entry.Segment[1].Text = std::string(100, 'c');
        entry.Segment[2].Text = "d";
        FormatCatalogueEntry(entry);
        EXPECT_EQ(entry.Segment[0].Text, c.text) << c.letter;
        EXPECT_EQ(entry.Segment[1].Text, std::string(80, 'c') + "\n" + std::string(20, 'c'));
        EXPECT_EQ(entry.Segment[2].Text, "d");
    }
}

}  // namespace
