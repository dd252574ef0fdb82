// The RC5-32 block transform: 32-bit words, 8-byte blocks, 8, 12 or 16
// rounds. Block words are little-endian (byte 0 is the low byte of word A),
// so the ciphertext is the same on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int kRc5BlockSize = 8;
inline constexpr int kRc5MaxRounds = 16;
inline constexpr int kRc5TableWords = 2 * kRc5MaxRounds + 2;  // 34

// Expanded-key table; r rounds use S[0] .. S[2r+1].
using Rc5Table = std::array<uint32_t, kRc5TableWords>;
using Rc5Block = std::span<uint8_t, kRc5BlockSize>;

// Transform one block in place. A round count above 16 is taken as 16, so
// the table is never read past its end.
void Rc5EncryptBlock(Rc5Block block, const Rc5Table& s, int rounds);
void Rc5DecryptBlock(Rc5Block block, const Rc5Table& s, int rounds);
