// Fixed byte order for wire fields, whatever the host's.
//
// The node link carries its integers big-endian, with a few little-endian
// exceptions; these helpers read and write one field at a byte position so
// that no wire field ever depends on the host's order or alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline void StoreBE16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

inline void StoreBE32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

inline void StoreLE32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    out[at + 2] = static_cast<std::uint8_t>(v >> 16);
    out[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint16_t LoadBE16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

inline std::uint32_t LoadBE32(std::span<const std::uint8_t> in, std::size_t at) {
    return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
           (std::uint32_t{in[at + 2]} << 8) | std::uint32_t{in[at + 3]};
}

inline std::uint32_t LoadLE32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t{in[at]} | (std::uint32_t{in[at + 1]} << 8) |
           (std::uint32_t{in[at + 2]} << 16) | (std::uint32_t{in[at + 3]} << 24);
}

// Signed fields travel as their two's-complement bit pattern.
inline void StoreBE16s(std::span<std::uint8_t> out, std::size_t at, std::int16_t v) {
    StoreBE16(out, at, static_cast<std::uint16_t>(v));
}
inline void StoreBE32s(std::span<std::uint8_t> out, std::size_t at, std::int32_t v) {
    StoreBE32(out, at, static_cast<std::uint32_t>(v));
}
inline void StoreLE32s(std::span<std::uint8_t> out, std::size_t at, std::int32_t v) {
    StoreLE32(out, at, static_cast<std::uint32_t>(v));
}
inline std::int16_t LoadBE16s(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::int16_t>(LoadBE16(in, at));
}
inline std::int32_t LoadBE32s(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::int32_t>(LoadBE32(in, at));
}
inline std::int32_t LoadLE32s(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::int32_t>(LoadLE32(in, at));
}
