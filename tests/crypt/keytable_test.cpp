// The key table rule: the first 20 characters, cut at the first blank, each
// byte (taken unsigned) plus its position, four bytes to a word, most
// significant first. Expected words worked out by hand from that rule.
#include <gtest/gtest.h>

#include <string>

#include "crypt/keytable.h"

namespace {

TEST(KeyTable, WordsFollowTheRule) {
    struct Case {
        const char* name;
        std::string key;
        std::size_t word;
        uint32_t value;
    } cases[] = {
        // 'q'+0 'u'+1 'e'+2 'u'+3
        {"queue1 word 0", "queue1", 0, 0x71766778},
        // bytes 4..7: 'e'+4 '1'+5 'q'+6 'u'+7
        {"queue1 word 1", "queue1", 1, 0x6936777c},
        // empty key: T[i] = i
        {"empty word 0", "", 0, 0x00010203},
        {"empty word 33", "", 33, 0x84858687},
        // GBK bytes count unsigned: 0xb6+0 0xd3+1 0xc1+2 0xd0+3
        {"GBK word 0", "\xb6\xd3\xc1\xd0Q1", 0, 0xb6d4c3d3},
        // bytes 132..135 wrap modulo 256
        {"GBK word 33", "\xb6\xd3\xc1\xd0Q1", 33, 0x3a584757},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyHalf half = DeriveKeyHalf(c.key.c_str());
        EXPECT_EQ(half.s[c.word], c.value);
        EXPECT_EQ(half.rounds, 12);
        EXPECT_EQ(half.iv[0], 0u);
        EXPECT_EQ(half.iv[1], 0u);
    }
}

TEST(KeyTable, KeyTextsThatMustGiveTheSameTable) {
    struct Case {
        std::string a, b;
    } cases[] = {
        {"queue1", "queue1 extra"},
        {"queue1", "queue1" + std::string(19, ' ')},  // a fixed 25-character field
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"", " leading blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        EXPECT_EQ(DeriveKeyHalf(c.a.c_str()).s, DeriveKeyHalf(c.b.c_str()).s);
    }
    EXPECT_NE(DeriveKeyHalf("queue1").s, DeriveKeyHalf("queue2").s);
    EXPECT_NE(DeriveKeyHalf("ABCDEFGHIJKLMNOPQRS").s, DeriveKeyHalf("ABCDEFGHIJKLMNOPQRST").s);
}

TEST(KeyTable, ReadsNoMoreThanTwentyBytesOfAnUnterminatedField) {
    const char field[20] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                            'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'};
    EXPECT_EQ(DeriveKeyHalf(field).s, DeriveKeyHalf("ABCDEFGHIJKLMNOPQRST").s);
}

}  // namespace
