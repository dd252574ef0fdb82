// The value encodings of the client-broker protocol: big-endian integers,
// JavaString (2 bytes per character), ByteString and the 33-byte length
// text. WireReader and WireWriter have the same calls, so one field list per
// request or reply serves both directions (see codec_fields.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using WireBytes = std::span<const std::uint8_t>;

// A length as text: 32 characters right-aligned with leading blanks, a NUL.
inline constexpr std::size_t kLengthTextSize = 33;

// The value of a length text (read as a GroupHead's), or nothing when the 33
// bytes are not such a number or it is negative.
std::optional<std::int64_t> ParseLengthText(WireBytes text);

// Reads fields in order. A read that does not fit in the data, or a negative
// count, fails the reader for good (ok() false) and yields zero values, so a
// field list can run to its end and be checked once.
class WireReader {
public:
    explicit WireReader(WireBytes data) : data_(data) {}

    void U8(std::uint8_t& value);
    void I32(std::int32_t& value);
    void I64(std::int64_t& value);
    // At most maxChars characters are kept (the low byte of each unit); the
    // field is skipped by its declared count.
    void JavaString(std::string& text, std::size_t maxChars);
    // At most maxBytes bytes are kept, cut at a NUL; skipped by its count.
    void ByteString(std::string& text, std::size_t maxBytes);
    void LengthText(std::int64_t& value);
    void Raw(std::span<std::uint8_t> out);
    // All bytes left.
    void Tail(std::vector<std::uint8_t>& bytes);

    // The next n bytes; empty and failed when they are not there.
    WireBytes Take(std::size_t n);
    WireBytes Rest() const { return data_.subspan(at_); }
    bool ok() const { return ok_; }
    std::size_t offset() const { return at_; }
    void Fail() { ok_ = false; }

private:
    std::int32_t Count();
    WireBytes data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class WireWriter {
public:
    void U8(std::uint8_t value) { bytes_.push_back(value); }
    void I32(std::int32_t value) { BigEndian(static_cast<std::uint32_t>(value), 4); }
    void I64(std::int64_t value) { BigEndian(static_cast<std::uint64_t>(value), 8); }
    // Cut at maxChars characters; each written with a high byte of 0.
    void JavaString(std::string_view text, std::size_t maxChars);
    // Cut at a NUL and at maxBytes.
    void ByteString(std::string_view text, std::size_t maxBytes);
    void LengthText(std::int64_t value);
    void Raw(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void Tail(std::span<const std::uint8_t> data) { Raw(data); }

    // Writers never fail; present so field lists can check either side.
    bool ok() const { return true; }
    void Fail() {}
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    void BigEndian(std::uint64_t value, int size);
    std::vector<std::uint8_t> bytes_;
};
