/*
 * Converts texts through ConvertCharset, passing a replacement text and a function that measures
 * one source character; when that yields no value, the input bytes come back unchanged.
 */
#include "component/gbk.h"

#include "public/charset.h"

namespace component {

namespace {

std::size_t Utf8CharLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s.front());
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Stops at the first missing or wrong continuation byte: 0xE4 followed by 'A' measures 1, so
    // 'A' stays a character.
    for (std::size_t k = 1; k < n; ++k)
        if (k >= s.size() || (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return k;
    return n;
}

constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::size_t GbkCharLength(std::string_view s) {
    return IsGbkLead(static_cast<unsigned char>(s.front())) && s.size() > 1 ? 2 : 1;
}

}  // namespace

std::string ToGbk(std::string_view utf8) {
    return ConvertCharset(utf8, "GBK", "UTF-8", "?", Utf8CharLength).value_or(std::string(utf8));
}

std::string FromGbk(std::string_view gbk) {
    return ConvertCharset(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD", GbkCharLength).value_or(std::string(gbk));
}

std::string_view CutGbk(std::string_view gbk, std::size_t limit) {
    std::size_t end = 0;
    while (end < gbk.size()) {
        const std::size_t n = GbkCharLength(gbk.substr(end));
        // With limit 3 and two double-byte characters, the second would end at 4, so the cut stays
        // at 2.
        if (end + n > limit) break;
        end += n;
    }
    return gbk.substr(0, end);
}

}  // namespace component
