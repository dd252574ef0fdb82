// Outside text in a log line: nothing it holds can end the line.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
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

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = LogFormat(format, args);
    va_end(args);
    return text;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// What the writers write for a text argument: escaped, wherever it stands
// and however it is converted; the format's own text as it is.
TEST(LogFormat, EscapesEveryTextArgumentAndNothingElse) {
    const char* forged = "Q\nE 1215 00:00:00.000|forged";
    const std::string escaped = "Q\\x0aE 1215 00:00:00.000|forged";
    EXPECT_EQ(Format("dest=[%s]", forged), "dest=[" + escaped + "]");
    EXPECT_EQ(Format("%d %s %s", 7, "a\rb", "\x1b[2J"), "7 a\\x0db \\x1b[2J");
    // Width and precision count the bytes as given, before the escape.
    EXPECT_EQ(Format("<%-6s|%6s|%.2s>", "a\n", "b", "c\td"), "<a\\x0a    |     b|c\\x09>");
    EXPECT_EQ(Format("%.*s", 2, "\n\nxyz"), "\\x0a\\x0a");
    EXPECT_EQ(Format("[%c%c]", '\n', 'x'), "[\\x0ax]");
    // Through a volatile, so that the compiler does not warn of the null it is meant to see.
    const char* volatile none = nullptr;
    EXPECT_EQ(Format("%s", none), "(null)");
    // A format's own line break is the caller's: kept.
    EXPECT_EQ(Format("start OK\n"), "start OK\n");
}

// Lines of trusted text come out as printf writes them, every conversion
// taking its argument of the right width.
TEST(LogFormat, NumbersAndTrustedTextMatchPrintf) {
    const long long big = -1234567890123LL;
    const std::size_t size = 4000000000U;
    const void* pointer = &big;
    EXPECT_EQ(Format("%d|%5i|%-4d|%+d|%05d", -12, 34, 5, 6, 7), Printf("%d|%5i|%-4d|%+d|%05d", -12, 34, 5, 6, 7));
    EXPECT_EQ(Format("%u %x %X %o %#x", 4000000000U, 255U, 255U, 8U, 16U),
              Printf("%u %x %X %o %#x", 4000000000U, 255U, 255U, 8U, 16U));
    EXPECT_EQ(Format("%lld %llu %ld %zu %jd", big, 5ULL, -9L, size, INTMAX_C(-3)),
              Printf("%lld %llu %ld %zu %jd", big, 5ULL, -9L, size, INTMAX_C(-3)));
    EXPECT_EQ(Format("%hd %hhu", static_cast<short>(-2), static_cast<unsigned char>(200)),
              Printf("%hd %hhu", static_cast<short>(-2), static_cast<unsigned char>(200)));
    EXPECT_EQ(Format("%.2f %e %g %*d %Lf", 3.14159, 1e10, 0.5, 6, 42, 2.5L),
              Printf("%.2f %e %g %*d %Lf", 3.14159, 1e10, 0.5, 6, 42, 2.5L));
    EXPECT_EQ(Format("%p 100%% %s", pointer, "/var/log/zor"), Printf("%p 100%% %s", pointer, "/var/log/zor"));
}

}  // namespace
