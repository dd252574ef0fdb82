// The DES block cipher as crypt(3) uses it, and the crypt(3) text encoding.
// Written plainly from the published tables: 25 encryptions per hash make
// speed irrelevant, and a table-driven bit permutation is easy to check.
#include "node/passwd_hash.h"

#include <algorithm>
#include <cstring>

namespace {

using Table = std::initializer_list<uint8_t>;

// Bit n (1-based, counted from the most significant end) of a width-bit value.
constexpr uint64_t Bit(uint64_t value, int width, int n) {
    return (value >> (width - n)) & 1;
}

// Output bit k takes input bit table[k]; both counted from the top, 1-based.
uint64_t Permute(uint64_t in, int inWidth, Table table) {
    uint64_t out = 0;
    for (uint8_t from : table) out = (out << 1) | Bit(in, inWidth, from);
    return out;
}

constexpr Table kIP = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr Table kFP = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr Table kE = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr Table kP = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr Table kPC1 = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr Table kPC2 = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr uint32_t Rotate28(uint32_t half, int n) {
    return ((half << n) | (half >> (28 - n))) & 0x0FFFFFFF;
}

// The salt swaps expansion outputs k and k+24 (k = 0..11, from the top) for
// every set salt bit k: as a mask over each 24-bit half of the expansion.
constexpr uint32_t SaltSwapMask(uint32_t saltBits) {
    uint32_t mask = 0;
    for (int k = 0; k < 12; ++k)
        if ((saltBits >> k) & 1) mask |= 1u << (23 - k);
    return mask;
}

uint32_t Feistel(uint32_t right, uint64_t roundKey, uint32_t swapMask) {
    uint64_t e = Permute(right, 32, kE);
    uint32_t hi = static_cast<uint32_t>(e >> 24), lo = static_cast<uint32_t>(e & 0xFFFFFF);
    uint32_t t = (hi ^ lo) & swapMask;
    e = (static_cast<uint64_t>(hi ^ t) << 24) | (lo ^ t);
    e ^= roundKey;
    uint32_t s = 0;
    for (int box = 0; box < 8; ++box) {
        unsigned six = static_cast<unsigned>(e >> (42 - 6 * box)) & 0x3F;
        unsigned row = ((six >> 4) & 2) | (six & 1), col = (six >> 1) & 0xF;
        s = (s << 4) | kSBox[box][row * 16 + col];
    }
    return static_cast<uint32_t>(Permute(s, 32, kP));
}

// crypt(3)'s alphabet: '.', '/', digits, upper case, lower case.
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int AlphabetIndex(char c) {
    const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
    return p ? static_cast<int>(p - kAlphabet) : -1;
}

// Room for the 13-character text and its NUL. Per thread, so that hashing in
// one thread never changes a text another thread still reads.
thread_local char tHashText[NodePasswordHashLen + 1];

}  // namespace

void DesSetKey(DesKeySchedule& schedule, std::string_view key) {
    // Each character's 7 bits fill the top of a key byte; the low (parity)
    // bit stays clear and PC1 drops it anyway.
    // A NUL ends the key, as it ends a C string.
    key = key.substr(0, std::min(key.find('\0'), std::size_t{8}));
    uint64_t block = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        uint8_t c = i < key.size() ? static_cast<uint8_t>(key[i]) : 0;
        block = (block << 8) | static_cast<uint8_t>(c << 1);
    }
    uint64_t cd = Permute(block, 64, kPC1);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
    for (int round = 0; round < 16; ++round) {
        c = Rotate28(c, kShifts[round]);
        d = Rotate28(d, kShifts[round]);
        schedule.Round[round] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2);
    }
}

uint64_t DesEncrypt(const DesKeySchedule& schedule, uint64_t block, uint32_t saltBits) {
    const uint32_t swapMask = SaltSwapMask(saltBits & 0xFFF);
    uint64_t lr = Permute(block, 64, kIP);
    uint32_t l = static_cast<uint32_t>(lr >> 32), r = static_cast<uint32_t>(lr);
    for (uint64_t roundKey : schedule.Round) {
        uint32_t next = l ^ Feistel(r, roundKey, swapMask);
        l = r;
        r = next;
    }
    return Permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP);
}

const char* DesCrypt(std::string_view key, std::string_view salt) {
    if (salt.size() < 2) return nullptr;
    const int s0 = AlphabetIndex(salt[0]), s1 = AlphabetIndex(salt[1]);
    if (s0 < 0 || s1 < 0) return nullptr;
    const uint32_t saltBits = static_cast<uint32_t>(s0 | (s1 << 6));

    DesKeySchedule schedule;
    DesSetKey(schedule, key);
    uint64_t block = 0;
    for (int i = 0; i < 25; ++i) block = DesEncrypt(schedule, block, saltBits);
    // The round keys give the password's bits back; they must not outlive
    // the hash.
    ::explicit_bzero(&schedule, sizeof schedule);

    // 64 bits as 11 characters of 6 bits, from the top; the last character
    // carries the final 4 bits and two zero bits.
    char* out = tHashText;
    out[0] = salt[0];
    out[1] = salt[1];
    for (int i = 0; i < 11; ++i) {
        int shift = 58 - 6 * i;
        uint64_t six = shift >= 0 ? (block >> shift) : (block << -shift);
        out[2 + i] = kAlphabet[six & 0x3F];
    }
    out[NodePasswordHashLen] = '\0';
    return out;
}

const char* NodePasswdHash(std::string_view password) {
    return DesCrypt(password, NodePasswordSalt);
}
