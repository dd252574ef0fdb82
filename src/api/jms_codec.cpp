/*
 * Converts values to big-endian bytes appended to a growing buffer, and reads them back from a
 * borrowed span. Floating point travels as the integer with the same bits. The reader keeps one
 * position and one failure flag, so a caller can read many fields in a row and test ok() once at
 * the end.
 */
#include "api/jms_codec.h"

#include <bit>
#include <limits>

void JmsWriter::BigEndian(std::uint64_t value, int size) {
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>(value >> shift));
}

void JmsWriter::F32(float value) { BigEndian(std::bit_cast<std::uint32_t>(value), 4); }
void JmsWriter::F64(double value) { BigEndian(std::bit_cast<std::uint64_t>(value), 8); }

void JmsWriter::JavaString(std::string_view text, std::size_t maxChars) {
    if (text.size() > maxChars) text = text.substr(0, maxChars);
    I32(static_cast<std::int32_t>(text.size() * 2));
    for (const char c : text) {
        U8(0);
        U8(static_cast<std::uint8_t>(c));
    }
}

std::uint64_t JmsReader::BigEndian(int size) {
    // After a failed read the span is empty, so the loop adds nothing and the field reads as 0.
    const std::span<const char> bytes = Bytes(static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (const char b : bytes) value = (value << 8) | static_cast<std::uint8_t>(b);
    return value;
}

float JmsReader::F32() { return std::bit_cast<float>(static_cast<std::uint32_t>(BigEndian(4))); }
double JmsReader::F64() { return std::bit_cast<double>(BigEndian(8)); }

std::span<const char> JmsReader::Bytes(std::size_t length) {
    // Compared by subtraction because at_ never passes the body's size, while at_ + length could
    // wrap around.
    if (!ok_ || length > body_.size() - at_) {
        ok_ = false;
        return {};
    }
    const std::span<const char> bytes = body_.subspan(at_, length);
    at_ += length;
    return bytes;
}

std::string JmsReader::JavaString() {
    const std::int32_t count = I32();
    if (count < 0) ok_ = false;
    const std::span<const char> units = Bytes(ok_ ? static_cast<std::size_t>(count) : 0);
    std::string text;
    text.reserve(units.size() / 2);
    // Starts at the low byte of the first big-endian unit: 00 41 00 42 gives "AB".
    for (std::size_t k = 1; k < units.size(); k += 2) text.push_back(units[k]);
    return text;
}
