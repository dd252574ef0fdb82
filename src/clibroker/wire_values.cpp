/*
 * Encodes and decodes the protocol's basic values. Reads go through Take, which alone moves the
 * position and turns a short read into a lasting failure; the other readers then yield zero or
 * empty values. Writers append to one growing buffer.
 */
#include "clibroker/wire_values.h"

#include "clibroker/framing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::uint64_t FromBigEndian(WireBytes bytes) {
    std::uint64_t value = 0;
    // No bytes give 0, which is how a failed Take becomes a zero integer. 00 00 01 2C gives 1 *
    // 256 + 44 = 300.
    for (const std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseLengthText(WireBytes text) {
    if (text.size() != kLengthTextSize) return std::nullopt;
    const auto value = clibroker::ParseGroupText(text.first<kLengthTextSize>());
    if (!value || *value < 0) return std::nullopt;
    return value;
}

WireBytes WireReader::Take(std::size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, while at_ + n could. With 10 bytes
    // and at_ at 8, Take(4) fails and at_ stays at 8.
    if (!ok_ || n > data_.size() - at_) {
        ok_ = false;
        return {};
    }
    const WireBytes bytes = data_.subspan(at_, n);
    at_ += n;
    return bytes;
}

void WireReader::U8(std::uint8_t& value) {
    const WireBytes b = Take(1);
    value = b.empty() ? 0 : b[0];
}

void WireReader::I32(std::int32_t& value) { value = static_cast<std::int32_t>(FromBigEndian(Take(4))); }
void WireReader::I64(std::int64_t& value) { value = static_cast<std::int64_t>(FromBigEndian(Take(8))); }

std::int32_t WireReader::Count() {
    std::int32_t count = 0;
    I32(count);
    if (count < 0) ok_ = false;
    // A negative count must not reach the callers' cast to size_t, where it would become a huge
    // length.
    return ok_ ? count : 0;
}

void WireReader::JavaString(std::string& text, std::size_t maxChars) {
    const WireBytes units = Take(static_cast<std::size_t>(Count()));
    text.clear();
    // Starts at the low byte of the first unit: 00 41 00 42 gives "AB". An odd last byte is
    // ignored.
    for (std::size_t k = 1; k < units.size() && text.size() < maxChars; k += 2) text.push_back(static_cast<char>(units[k]));
}

void WireReader::ByteString(std::string& text, std::size_t maxBytes) {
    const WireBytes bytes = Take(static_cast<std::size_t>(Count()));
    const std::size_t kept = std::min(maxBytes, bytes.size());
    text.assign(reinterpret_cast<const char*>(bytes.data()), kept);
    text.resize(strnlen(text.c_str(), kept));
}

void WireReader::LengthText(std::int64_t& value) {
    const WireBytes text = Take(kLengthTextSize);
    const std::optional<std::int64_t> parsed = ok_ ? ParseLengthText(text) : std::nullopt;
    if (!parsed) ok_ = false;
    value = parsed.value_or(0);
}

void WireReader::Raw(std::span<std::uint8_t> out) {
    const WireBytes bytes = Take(out.size());
    if (ok_) std::copy(bytes.begin(), bytes.end(), out.begin());
    else std::fill(out.begin(), out.end(), 0);
}

void WireReader::Tail(std::vector<std::uint8_t>& bytes) {
    const WireBytes rest = Take(data_.size() - at_);
    bytes.assign(rest.begin(), rest.end());
}

void WireWriter::BigEndian(std::uint64_t value, int size) {
    // 300 in 4 bytes is written with shifts 24, 16, 8 and 0 as 00 00 01 2C.
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void WireWriter::JavaString(std::string_view text, std::size_t maxChars) {
    text = text.substr(0, std::min(maxChars, text.size()));
    // The count is in bytes, so "AB" is announced as 4.
    I32(static_cast<std::int32_t>(text.size() * 2));
    for (const char c : text) {
        U8(0);
        U8(static_cast<std::uint8_t>(c));
    }
}

void WireWriter::ByteString(std::string_view text, std::size_t maxBytes) {
    // Without a NUL, find returns npos, the largest size, and min passes over it.
    text = text.substr(0, std::min({maxBytes, text.size(), text.find('\0')}));
    I32(static_cast<std::int32_t>(text.size()));
    Raw({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void WireWriter::LengthText(std::int64_t value) {
    char text[kLengthTextSize + 1];
    std::snprintf(text, sizeof text, "%32lld", static_cast<long long>(value));
    Raw({reinterpret_cast<const std::uint8_t*>(text), kLengthTextSize});  // the 33rd byte is the NUL
}
