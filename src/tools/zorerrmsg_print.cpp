// The tool's console side: the argument, the entry's layout and the error
// texts. The Chinese texts are GBK bytes, shown by WriteCatalogueText.
#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstring>

#include "platform/help_option.h"
#include "tools/zorerrmsg_catalogue.h"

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

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string Usage(const char* program) { return Formatted("\nUsage: %s  errno\n", program); }

}  // namespace

void PrintCatalogueEntry(std::FILE* out, int32_t number, const CatalogueEntry& entry) {
    std::string text = Formatted(kEntryHead, number);
    text += entry.Segment[0].Text + "\n\n";
    text += kBriefHead + entry.Segment[1].Text + "\n\n";
    text += kDetailHead + entry.Segment[2].Text + "\n\n";
    text += "\n";
    WriteCatalogueText(out, text);
}

int ErrMsgMain(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    const char* program = platform::ProgramName(argc, argv, "zorerrmsg");
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(Usage(program));
    if (argc != 2) {
        WriteCatalogueText(stderr, Usage(program));
        return 1;
    }
    int32_t number = 0;
    if (!ParseNumber(argv[1], number)) {
        WriteCatalogueText(stderr, Formatted(kInvalidNumberText, argv[1]));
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
        WriteCatalogueText(stderr, Formatted(kInvalidNumber, number));
        return 1;
    default:  // the parser has said what is wrong
        return 1;
    }
}
