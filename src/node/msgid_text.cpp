/*
 * Converts message ids to text and back. Parsing cuts the text at its commas, reads each part as a
 * 64-bit number and checks the ranges before it writes the id, so a failure leaves the caller's id
 * alone.
 */
#include "node/msgid_text.h"

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <optional>

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> Whole(std::string_view text, int base) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> Number(std::string_view text) {
    text = Trimmed(text);
    // Decimal wins when it reads as nonzero: "10" is 10, while "1F" fails as decimal and becomes
    // 31. "0x000A" stops at the x, loses its prefix and gives 10.
    if (const auto decimal = Whole(text, 10); decimal && *decimal != 0) return decimal;
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    return text.empty() ? std::nullopt : Whole(text, 16);
}

}  // namespace

std::string MsgIdToStr(const ZORMSG_ID& id) {
    char text[kMsgIdTextSize + 1];
    std::snprintf(text, sizeof text, "0x%08X,0x%04X,0x%04X", static_cast<unsigned>(id.time), id.id, id.rgsLoc);
    return text;
}

int ParseCorrMsgId(std::string_view text, ZORMSG_ID* id) {
    std::optional<std::int64_t> parts[3];
    for (auto& part : parts) {
        const std::size_t comma = text.find(',');
        if (&part != &parts[2] && comma == std::string_view::npos) return -1;
        // The last part takes all the remaining text, so a third comma makes it fail as a number.
        part = Number(&part == &parts[2] ? text : text.substr(0, comma));
        if (!part) return -1;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    // Signed and unsigned forms of time are both taken: -1 and 4294967295 store the same 32 bits.
    if (*parts[0] < INT32_MIN || *parts[0] > UINT32_MAX) return -1;
    for (const auto& small : {parts[1], parts[2]})
        if (*small < 0 || *small > UINT16_MAX) return -1;
    id->time = static_cast<std::int32_t>(static_cast<std::uint32_t>(*parts[0]));
    id->id = static_cast<std::uint16_t>(*parts[1]);
    id->rgsLoc = static_cast<std::uint16_t>(*parts[2]);
    return 0;
}
