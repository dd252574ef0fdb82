/*
 * Prints an identifier in its braced text form and parses that form back. The parser checks the
 * length and punctuation first, then reads each field from a fixed offset through HexField, so one
 * bad field refuses the whole text.
 */
#include "component/guid.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace component {

std::string ToString(const Guid& g) {
    // 38 characters of text and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return text;
}

namespace {

template <class T>
bool HexField(std::string_view text, size_t at, size_t digits, T* out) {
    const std::string_view field = text.substr(at, digits);
    for (char c : field)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out, 16);
    return ec == std::errc{} && end == field.data() + field.size();
}

}  // namespace

std::optional<Guid> ParseGuid(std::string_view text) {
    // The size test comes first because the fixed indexes after it are valid only in a text of 38
    // characters.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    Guid g;
    if (!HexField(text, 1, 8, &g.data1) || !HexField(text, 10, 4, &g.data2) || !HexField(text, 15, 4, &g.data3))
        return std::nullopt;
    // Offsets of the eight byte pairs; the step from 22 to 25 skips the dash at 24.
    static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t k = 0; k < 8; ++k)
        if (!HexField(text, kByteAt[k], 2, &g.data4[k])) return std::nullopt;
    return g;
}

}  // namespace component
