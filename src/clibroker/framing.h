// The client broker's framing on a TCP stream. Every group opens with a
// GroupHead (0xFFFF and its length as 33 bytes of decimal text), followed by
// DataPackets (0xFCFC, a big-endian int32 length, the data) whose lengths
// add up to the group's; clients may send a BeatPacket (0xFBFB and 4 ignored
// bytes) between groups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace clibroker {

inline constexpr std::uint16_t kGroupHeadPrefix = 0xFFFF;
inline constexpr std::uint16_t kDataPacketPrefix = 0xFCFC;
inline constexpr std::uint16_t kBeatPrefix = 0xFBFB;

inline constexpr std::size_t kPacketHeadSize = 6;
inline constexpr std::size_t kGroupTextSize = 33;
inline constexpr std::size_t kGroupHeadSize = 2 + kGroupTextSize;

using GroupHeadBytes = std::array<std::uint8_t, kGroupHeadSize>;
using PacketHeadBytes = std::array<std::uint8_t, kPacketHeadSize>;

// A GroupHead: the length right-aligned in 32 characters, then a NUL.
GroupHeadBytes EncodeGroupHead(std::int64_t groupLength);
// A DataPacket's head for n data bytes.
PacketHeadBytes EncodePacketHead(std::int32_t n);
// A BeatPacket.
PacketHeadBytes EncodeBeat();

// The group length of a GroupHead's 33-byte text: blanks, an optional sign
// and decimal digits, then blanks or NULs to the end. Nothing when the text
// is not such a number or does not fit in 64 bits.
std::optional<std::int64_t> ParseGroupText(std::span<const std::uint8_t, kGroupTextSize> text);

std::uint16_t ReadU16(const std::uint8_t* at);
std::int32_t ReadI32(const std::uint8_t* at);
void WriteU16(std::uint8_t* at, std::uint16_t value);
void WriteI32(std::uint8_t* at, std::int32_t value);

}  // namespace clibroker
