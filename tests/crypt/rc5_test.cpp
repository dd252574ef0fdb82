// The block transform against published RC5-32/12/16 vectors (Rivest, "The
// RC5 Encryption Algorithm"). The library fills its table from a key text,
// so the standard key expansion lives here, written from the same paper.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "crypt/rc5.h"
#include "crypt_test_util.h"

namespace {

Rc5Table ExpandKey(const std::vector<uint8_t>& key, int rounds) {
    constexpr uint32_t kP32 = 0xB7E15163, kQ32 = 0x9E3779B9;
    const std::size_t c = std::max<std::size_t>(1, (key.size() + 3) / 4);
    std::vector<uint32_t> l(c, 0);
    for (std::size_t i = key.size(); i-- > 0;) l[i / 4] = (l[i / 4] << 8) + key[i];
    const std::size_t t = 2 * static_cast<std::size_t>(rounds) + 2;
    Rc5Table s{};
    s[0] = kP32;
    for (std::size_t i = 1; i < t; ++i) s[i] = s[i - 1] + kQ32;
    uint32_t a = 0, b = 0;
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k < 3 * std::max(t, c); ++k) {
        a = s[i] = std::rotl(s[i] + a + b, 3);
        b = l[j] = std::rotl(l[j] + a + b, static_cast<int>((a + b) & 31));
        i = (i + 1) % t;
        j = (j + 1) % c;
    }
    return s;
}

struct BlockVector {
    int rounds;
    const char* key;
    const char* plain;
    const char* cipher;
};

// Rounds 12: the paper's chain, written as bytes (its words are
// little-endian). Rounds 8 and 16: computed with an independent reference
// implementation validated on the 12-round chain.
const BlockVector kVectors[] = {
    {12, "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
    {12, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
    {12, "783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
    {12, "dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
    {12, "5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
    {8, "000102030405060708090a0b0c0d0e0f", "0001020304050607", "b1e6e4ea25499711"},
    {16, "000102030405060708090a0b0c0d0e0f", "0001020304050607", "3e2e95357027d896"},
};

TEST(Rc5Block, PublishedVectorsEncryptAndDecrypt) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(std::string(v.key) + " rounds " + std::to_string(v.rounds));
        const Rc5Table s = ExpandKey(FromHex(v.key), v.rounds);
        std::vector<uint8_t> block = FromHex(v.plain);
        ASSERT_EQ(block.size(), 8u);
        Rc5EncryptBlock(Rc5Block(block.data(), 8), s, v.rounds);
        EXPECT_EQ(ToHex(block), v.cipher);
        Rc5DecryptBlock(Rc5Block(block.data(), 8), s, v.rounds);
        EXPECT_EQ(ToHex(block), v.plain);
    }
}

TEST(Rc5Block, RoundCountAboveSixteenStaysInsideTheTable) {
    const Rc5Table s = ExpandKey(FromHex("000102030405060708090a0b0c0d0e0f"), 16);
    std::vector<uint8_t> block = FromHex("0001020304050607");
    Rc5EncryptBlock(Rc5Block(block.data(), 8), s, 40);
    EXPECT_EQ(ToHex(block), "3e2e95357027d896");
}

}  // namespace
