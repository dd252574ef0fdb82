// The byte encoding of JMS message bodies: big-endian integers, IEEE
// floating point, and JavaString (an i32 byte count, then one 16-bit
// big-endian unit per character).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class JmsWriter {
public:
    void U8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void I16(std::int16_t value) { BigEndian(static_cast<std::uint16_t>(value), 2); }
    void I32(std::int32_t value) { BigEndian(static_cast<std::uint32_t>(value), 4); }
    void I64(std::int64_t value) { BigEndian(static_cast<std::uint64_t>(value), 8); }
    void F32(float value);
    void F64(double value);
    // A text cut at maxChars characters.
    void JavaString(std::string_view text, std::size_t maxChars);
    void Bytes(std::span<const char> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    std::vector<char>& bytes() { return bytes_; }

private:
    void BigEndian(std::uint64_t value, int size);
    std::vector<char> bytes_;
};

// Reads fields in order; every read checks that its bytes lie within the
// body, and a failed read leaves the reader failed (ok() false) for good.
class JmsReader {
public:
    explicit JmsReader(std::span<const char> body) : body_(body) {}
    std::uint8_t U8() { return static_cast<std::uint8_t>(BigEndian(1)); }
    std::int16_t I16() { return static_cast<std::int16_t>(BigEndian(2)); }
    std::int32_t I32() { return static_cast<std::int32_t>(BigEndian(4)); }
    std::int64_t I64() { return static_cast<std::int64_t>(BigEndian(8)); }
    float F32();
    double F64();
    // The low byte of each unit.
    std::string JavaString();
    // The next length bytes; empty (and failed) when they are not there.
    std::span<const char> Bytes(std::size_t length);
    bool ok() const { return ok_; }
    std::size_t offset() const { return at_; }

private:
    std::uint64_t BigEndian(int size);
    std::span<const char> body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};
