// SHA-256 and HMAC-SHA-256, for the challenge-response of the supervision
// agent's stations (no outside dependency).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zorcrypt {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void Update(std::span<const std::uint8_t> bytes);
    Sha256Digest Final();

private:
    void Block(const std::uint8_t* block);
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingLen_ = 0;
    std::uint64_t totalLen_ = 0;
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes);
Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Lower-case hex of bytes.
std::string HexText(std::span<const std::uint8_t> bytes);
// Compares in time that does not depend on where the texts differ.
bool SameSecretText(std::string_view a, std::string_view b);

inline std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zorcrypt
