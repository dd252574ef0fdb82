// Outside text in a log line: nothing it holds can end the line.
#include <gtest/gtest.h>

#include <string>

#include "node/log_text.h"

namespace {

TEST(LogSafe, EscapesWhatCouldBreakOrForgeALine) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"NODE1", "NODE1"},
        {"", ""},
        {"A\nE 2026 forged", "A\\x0aE 2026 forged"},
        {"cr\rtab\tesc\x1b[0m", "cr\\x0dtab\\x09esc\\x1b[0m"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"C:\\dir\\x", "C:\\dir\\x"},  // backslashes of a path stay
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 0x7f are no control characters
    };
    for (const auto& c : cases) {
        const std::string safe = LogSafe(c.in);
        EXPECT_EQ(safe, c.out) << c.in;
        EXPECT_EQ(safe.find('\n'), std::string::npos);
    }
    // Every byte value: the result holds no control character.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char c : LogSafe(all)) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
}

TEST(LogSafe, AFieldIsReadOnlyUpToItsEnd) {
    struct {
        char name[4];
        char after[4];
    } record{{'a', '\n', 'c', 'd'}, {'X', 'Y', 'Z', '\0'}};
    EXPECT_EQ(LogSafeField(record.name), "a\\x0acd");
    char shortName[8] = "ab";
    EXPECT_EQ(LogSafeField(shortName), "ab");
}

}  // namespace
