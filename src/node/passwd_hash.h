// Node password hashes: the traditional DES-based crypt(3) with the fixed
// salt "Wq". Nodes compare these texts on the link, so the algorithm must
// stay byte-for-byte the published one; any conforming crypt(3) gives the
// same 13-character texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Length of a hash text: two salt characters and 11 encoded characters.
inline constexpr std::size_t NodePasswordHashLen = 13;
// The fixed salt of node passwords.
inline constexpr std::string_view NodePasswordSalt = "Wq";

// The 16 round keys of one DES key, 48 bits each (right-aligned).
struct DesKeySchedule {
    std::array<uint64_t, 16> Round{};
};

// Builds the key schedule from the first 8 characters of the key (fewer when
// the key ends or holds a NUL earlier); each character gives its low 7 bits.
void DesSetKey(DesKeySchedule& schedule, std::string_view key);

// One DES encryption of a 64-bit block whose expansion step is perturbed by
// the 12 salt bits (bit 6*i+j is bit j of salt character i).
uint64_t DesEncrypt(const DesKeySchedule& schedule, uint64_t block, uint32_t saltBits);

// crypt(3): 25 salted encryptions of a zero block under the key, encoded as
// the two salt characters and 11 characters of "./0-9A-Za-z". The salt must be
// two characters of that alphabet; otherwise nullptr. The text lives in a
// per-thread buffer that stays valid until this thread's next call.
const char* DesCrypt(std::string_view key, std::string_view salt);

// The `NodePasswordHash` text of a password (salt "Wq"), in the same
// per-thread buffer as DesCrypt.
const char* NodePasswdHash(std::string_view password);
