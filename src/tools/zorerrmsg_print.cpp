// The tool's console side: the argument, the entry's layout and the error
// texts. The Chinese texts are written as their GBK bytes.
#include "tools/zorerrmsg_catalogue.h"

#include <charconv>
#include <cstring>

namespace {

// GBK: the head line, "****** Pelmorix prompt message number: [%d]".
constexpr const char* kEntryHead =
    "\n****** Pelmorix \xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2\xB1\xE0\xBA\xC5: [%d] \n\n";
// GBK: "brief explanation:".
constexpr const char* kBriefHead = "\xBC\xF2\xC3\xF7\xBD\xE2\xCA\xCD\xA3\xBA";
// GBK: "details:".
constexpr const char* kDetailHead = "\xCF\xEA\xCF\xB8\xD0\xC5\xCF\xA2\xA3\xBA";
// GBK: "invalid message number [%d]"; the text form serves an
// argument that is no number at all.
constexpr const char* kInvalidNumber = "\xCE\xDE\xD0\xA7\xD0\xC5\xCF\xA2\xB1\xE0\xBA\xC5 [%d]\n";
constexpr const char* kInvalidNumberText =
    "\xCE\xDE\xD0\xA7\xD0\xC5\xCF\xA2\xB1\xE0\xBA\xC5 [%s]\n";

// The whole argument must be a decimal number that fits in 32 bits.
bool ParseNumber(const char* text, int32_t& number) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, number);
    return ec == std::errc{} && ptr == end && ptr != text;
}

void PrintSegment(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputs("\n\n", out);
}

}  // namespace

void PrintCatalogueEntry(std::FILE* out, int32_t number, const CatalogueEntry& entry) {
    std::fprintf(out, kEntryHead, number);
    PrintSegment(out, entry.Segment[0].Text);
    std::fputs(kBriefHead, out);
    PrintSegment(out, entry.Segment[1].Text);
    std::fputs(kDetailHead, out);
    PrintSegment(out, entry.Segment[2].Text);
    std::fputs("\n", out);
}

int ErrMsgMain(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "\nUsage: %s  errno\n", argc > 0 && argv[0] ? argv[0] : "zorerrmsg");
        return 1;
    }
    int32_t number = 0;
    if (!ParseNumber(argv[1], number)) {
        std::fprintf(stderr, kInvalidNumberText, argv[1]);
        return 1;
    }
    CatalogueEntry entry;
    switch (LookupCatalogueEntry(number, entry)) {
    case CatalogueFound:
        PrintCatalogueEntry(stdout, number, entry);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CatalogueOpenFailed:
        std::fputs("Open errormsg.xml failed\n", stderr);
        return 1;
    case CatalogueNoEntry:
        std::fprintf(stderr, kInvalidNumber, number);
        return 1;
    default:  // the parser has said what is wrong
        return 1;
    }
}
