/*
 * Computes SHA-256 incrementally and builds HMAC, hex text and a secret comparison beside it.
 * Update gathers bytes into a 64-byte pending block and hands each full one to Block, which folds
 * it into the eight state words. Final feeds its padding through the same Update and then writes
 * the state out, so an object serves one message and is not reused afterwards.
 */
#include "crypt/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorcrypt {
namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::size_t kBlockSize = 64;

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Reads exactly 64 bytes, as sixteen big-endian words; all sums wrap modulo 2^32.
void Sha256::Block(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    // Each further word depends on earlier ones, as far back as 16 places, so the schedule must be
    // filled in ascending order.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies: state_ must keep its old values until the rounds are done, because the
    // result is added to them.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a, so each variable is read before it is overwritten; e
        // takes the old d before d changes.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add{a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i) state_[i] += add[i];
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    totalLen_ += bytes.size();
    while (!bytes.empty()) {
        // Takes only what completes the pending block. With 60 bytes pending and 10 given, 4 fill
        // the block, Block runs, and the other 6 start the next one. On return pendingLen_ is
        // therefore always below 64.
        const std::size_t take = std::min(kBlockSize - pendingLen_, bytes.size());
        std::memcpy(pending_.data() + pendingLen_, bytes.data(), take);
        pendingLen_ += take;
        bytes = bytes.subspan(take);
        if (pendingLen_ == kBlockSize) {
            Block(pending_.data());
            pendingLen_ = 0;
        }
    }
}

Sha256Digest Sha256::Final() {
    // Must be taken before the padding goes through Update, which adds to totalLen_ as well.
    const std::uint64_t bits = totalLen_ * 8;
    static constexpr std::uint8_t kPad[kBlockSize] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. With 3 bytes pending it adds
    // 53; with 60 pending the length no longer fits, so it adds 60 and a second block follows. The
    // largest case, 56 pending, needs 64 bytes, just the size of kPad.
    const std::size_t padLen = (pendingLen_ < 56 ? 56 : 120) - pendingLen_;
    Update({kPad, padLen});
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // Completes a block exactly, so the state read below covers the whole message.
    Update(length);
    Sha256Digest out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    return out;
}

Sha256Digest Sha256Of(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Final();
}

Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, kBlockSize> block{};
    // A key of up to 64 bytes is used as it is and a longer one is replaced by its 32-byte digest;
    // zeros fill the rest of the block.
    if (key.size() > kBlockSize) {
        const Sha256Digest shortKey = Sha256Of(key);
        std::memcpy(block.data(), shortKey.data(), shortKey.size());
    } else if (!key.empty()) {
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, kBlockSize> inner{}, outer{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        inner[i] = block[i] ^ 0x36;
        outer[i] = block[i] ^ 0x5c;
    }
    Sha256 first;
    first.Update(inner);
    first.Update(message);
    const Sha256Digest innerDigest = first.Final();
    Sha256 second;
    second.Update(outer);
    // The outer hash covers the inner digest, not the message, so the two passes must run in this
    // order.
    second.Update(innerDigest);
    return second.Final();
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high half goes first, so 0x0a gives "0a" and each byte takes two digits.
        text += kDigits[b >> 4];
        text += kDigits[b & 0xf];
    }
    return text;
}

bool SameSecretText(std::string_view a, std::string_view b) {
    // Unequal lengths already decide the result, yet the common part is still compared.
    // Differences are gathered with OR instead of returning early, so the loop's length depends
    // only on the shorter text.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zorcrypt
