// Shaping catalogue texts for an 80-column console. Texts are GBK: a byte of
// 0x81 to 0xFE leads a two-byte character, which must stay on one line.
#include "tools/zorerrmsg_catalogue.h"

namespace {

// GBK texts "type: error message", "type: normal message", "type: warning
// message", each with a newline.
constexpr std::string_view kTypeError = "\xC0\xE0\xD0\xCD\xA3\xBA\xB3\xF6\xB4\xED\xD0\xC5\xCF\xA2\n";
constexpr std::string_view kTypeNormal = "\xC0\xE0\xD0\xCD\xA3\xBA\xD5\xFD\xB3\xA3\xD0\xC5\xCF\xA2\n";
constexpr std::string_view kTypeWarning = "\xC0\xE0\xD0\xCD\xA3\xBA\xBE\xAF\xB8\xE6\xD0\xC5\xCF\xA2\n";

constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::string_view TrimBlank(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::string WrapCatalogueText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / CatalogueLineWidth + 1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A lead byte without its second byte (cut text) stands alone.
        const std::size_t width =
            IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        if (text[i] == '\n') {
            out += '\n';
            column = 0;
            ++i;
            continue;
        }
        if (column + width > CatalogueLineWidth) {
            out += '\n';
            column = 0;
        }
        out.append(text.substr(i, width));
        column += width;
        i += width;
    }
    return out;
}

void FormatCatalogueEntry(CatalogueEntry& entry) {
    std::string& type = entry.Segment[0].Text;
    const std::string_view letter = TrimBlank(type);
    if (letter == "E") type = kTypeError;
    else if (letter == "M") type = kTypeNormal;
    else if (letter == "W") type = kTypeWarning;
    for (std::size_t i = 1; i < entry.Segment.size(); ++i)
        entry.Segment[i].Text = WrapCatalogueText(entry.Segment[i].Text);
}
