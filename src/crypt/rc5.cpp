/*
 * Runs the RC5 rounds on one block, loaded as two 32-bit words and stored back in place.
 * Decryption undoes the encryption steps in reverse order, so both need the same table and round
 * count. Additions and subtractions wrap modulo 2^32, which makes them exact inverses.
 */
#include "crypt/rc5.h"

#include <algorithm>
#include <bit>

namespace {

uint32_t LoadWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreWord(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

// RC5 rotates by the low five bits of a data word.
uint32_t RotL(uint32_t x, uint32_t n) { return std::rotl(x, static_cast<int>(n & 31)); }
uint32_t RotR(uint32_t x, uint32_t n) { return std::rotr(x, static_cast<int>(n & 31)); }

// A negative count becomes 0, leaving only the s[0] and s[1] steps; 16 rounds read up to s[33],
// the last word.
int BoundedRounds(int rounds) { return std::clamp(rounds, 0, kRc5MaxRounds); }

}  // namespace

void Rc5EncryptBlock(Rc5Block block, const Rc5Table& s, int rounds) {
    const int r = BoundedRounds(rounds);
    uint32_t a = LoadWord(block.data()) + s[0];
    uint32_t b = LoadWord(block.data() + 4) + s[1];
    for (int i = 1; i <= r; ++i) {
        a = RotL(a ^ b, b) + s[2 * i];
        b = RotL(b ^ a, a) + s[2 * i + 1];
    }
    StoreWord(block.data(), a);
    StoreWord(block.data() + 4, b);
}

void Rc5DecryptBlock(Rc5Block block, const Rc5Table& s, int rounds) {
    const int r = BoundedRounds(rounds);
    uint32_t a = LoadWord(block.data());
    uint32_t b = LoadWord(block.data() + 4);
    for (int i = r; i >= 1; --i) {
        // Encryption computed b last, from the new a, so b must be recovered first while a still
        // holds that value.
        b = RotR(b - s[2 * i + 1], a) ^ a;
        a = RotR(a - s[2 * i], b) ^ b;
    }
    StoreWord(block.data(), a - s[0]);
    StoreWord(block.data() + 4, b - s[1]);
}
