/*
 * Turns the framing's numbers into big-endian bytes and back with shifts, so neither the host's
 * byte order nor the alignment of the pointers matters. The encoders fill zeroed arrays through
 * WriteU16 and WriteI32, and ParseGroupText reverses the decimal text that EncodeGroupHead writes.
 * No state is kept between calls.
 */
#include "clibroker/framing.h"

#include <cstdio>
#include <limits>

namespace clibroker {

std::uint16_t ReadU16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

std::int32_t ReadI32(const std::uint8_t* at) {
    const std::uint32_t u = std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
    return static_cast<std::int32_t>(u);
}

void WriteU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void WriteI32(std::uint8_t* at, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
}

GroupHeadBytes EncodeGroupHead(std::int64_t groupLength) {
    GroupHeadBytes out{};
    WriteU16(out.data(), kGroupHeadPrefix);
    char text[kGroupTextSize];
    // The 32 columns and the NUL fill text exactly. An int64 takes at most 20 characters, so the
    // width is never exceeded.
    std::snprintf(text, sizeof text, "%32lld", static_cast<long long>(groupLength));
    for (std::size_t i = 0; i < kGroupTextSize; ++i) out[2 + i] = static_cast<std::uint8_t>(text[i]);
    return out;
}

PacketHeadBytes EncodePacketHead(std::int32_t n) {
    PacketHeadBytes out{};
    WriteU16(out.data(), kDataPacketPrefix);
    WriteI32(out.data() + 2, n);
    return out;
}

PacketHeadBytes EncodeBeat() {
    PacketHeadBytes out{};
    WriteU16(out.data(), kBeatPrefix);
    return out;
}

std::optional<std::int64_t> ParseGroupText(std::span<const std::uint8_t, kGroupTextSize> text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t digitsStart = i;
    // Accumulated as a negative number, so that the smallest int64 fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying, as signed overflow is undefined. With value
        // -922337203685477580 a digit 8 still fits and gives the smallest int64, while for 9 the
        // bound is -922337203685477579 and the text is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (i == digitsStart) return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != 0) return std::nullopt;
    if (negative) return value;
    // Without a minus sign this is 9223372036854775808, one more than an int64 holds, and negating
    // it would overflow.
    if (value == kMin) return std::nullopt;
    return -value;
}

}  // namespace clibroker
