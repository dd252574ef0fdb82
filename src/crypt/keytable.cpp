#include "crypt/keytable.h"

#include <cstring>
#include <string_view>

namespace {

// 34 words of 4 bytes.
constexpr int kTableBytes = kRc5TableWords * 4;

std::string_view KeyOf(const char* keyText) {
    std::string_view key(keyText, strnlen(keyText, kKeyTextMax));
    return key.substr(0, key.find(' '));
}

}  // namespace

KeyHalf DeriveKeyHalf(const char* keyText) {
    const std::string_view key = KeyOf(keyText);
    std::array<uint8_t, kTableBytes> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Key bytes count as unsigned: GBK names have bytes above 0x7f.
        const unsigned k = key.empty() ? 0u : static_cast<unsigned char>(key[i % key.size()]);
        t[i] = static_cast<uint8_t>(k + i);
    }
    KeyHalf half;
    half.rounds = 12;
    // Each word takes its four bytes most significant first.
    for (std::size_t j = 0; j < half.s.size(); ++j)
        half.s[j] = uint32_t{t[4 * j]} << 24 | uint32_t{t[4 * j + 1]} << 16 | uint32_t{t[4 * j + 2]} << 8 | t[4 * j + 3];
    return half;
}
