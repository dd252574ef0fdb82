/*
 * Checks the node's password hash against known results, at the level of whole hashes
 * (NodePasswdHash with its fixed salt, DesCrypt with a salt given as text) and of single encrypted
 * blocks (DesSetKey, then DesEncrypt). Fixed tables come first, then the rules on which characters
 * of a password count and which salts are refused, and last a comparison with the machine's own
 * crypt(3). A hash comes back in a buffer that belongs to the calling thread, so the tests copy
 * one result into a std::string before they ask for a second.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <random>
#include <string>
#include <thread>

#include "node/passwd_hash.h"
#include "support/cannot_run_here.h"

namespace {

// Hashes with salt "Wq" as the system's crypt(3) gives them.
struct HashCase {
    std::string password;
    const char* hash;
};

TEST(NodePasswdHash, MatchesCryptTable) {
    const HashCase cases[] = {
        {"", "WqzFDzhi8MmoU"},
        {"a", "WqmbKicLNdaIM"},
        {"secret", "WqcEF9r22zHbg"},
        {"password", "WqfZMuz7GSCjU"},
        {"passwor", "WqVn1Zx1QB7IA"},
        {"12345678", "WqcEl16WQv3Tc"},
        {"P@ss w0rd", "WqJEgV1IX6pCg"},
        {"\x01\x7f", "WqflcEm3DZjZA"},
        {"Zor_Node", "WqhxM/p6gBqmU"},
    };
    for (const auto& c : cases) EXPECT_STREQ(NodePasswdHash(c.password), c.hash) << c.password;
}

TEST(NodePasswdHash, OnlyTheFirstEightCharactersCount) {
    // Copied before the next calls, which may write their own result into this thread's buffer.
    const std::string eight = NodePasswdHash("password");
    EXPECT_EQ(NodePasswdHash("passwordX"), eight);
    EXPECT_EQ(NodePasswdHash("password and a good deal more"), eight);
    // Seven characters must give another hash, or the cut could lie before the eighth.
    EXPECT_NE(NodePasswdHash("passwor"), eight);
}

TEST(NodePasswdHash, EightBitCharactersUseSevenBits) {
    // The top bit is dropped: 0xE1 & 0x7F is 0x61, 'a', and 0xE2 becomes 'b'. In the next line D6
    // D0 CE C4 become 56 50 4E 44, "VPND".
    EXPECT_EQ(std::string(NodePasswdHash("\xE1\xE2")), NodePasswdHash("ab"));
    EXPECT_EQ(std::string(NodePasswdHash("\xD6\xD0\xCE\xC4")), NodePasswdHash("VPND"));
}

TEST(NodePasswdHash, NulEndsThePassword) {
    // A password taken from a fixed field ends at its NUL, as in C.
    EXPECT_EQ(std::string(NodePasswdHash(std::string_view("ab\0cdef", 7))), NodePasswdHash("ab"));
    EXPECT_EQ(std::string(NodePasswdHash(std::string_view("\0x", 2))), NodePasswdHash(""));
}

TEST(DesCrypt, PublishedVectorsWithOtherSalts) {
    EXPECT_STREQ(DesCrypt("test", "aa"), "aaqPiZY5xR5l.");
    EXPECT_STREQ(DesCrypt("foob", "ar"), "arlEKn0OzVJn.");
    EXPECT_STREQ(DesCrypt("Hello world!", ".."), "..lj9DO6uo7Qg");
    EXPECT_STREQ(DesCrypt("zz", "zz"), "zzYo4aM7if7Z2");
}

TEST(DesCrypt, RefusesASaltOutsideTheAlphabet) {
    // A refusal is a null pointer: for a salt shorter than two characters, and for a bad character
    // in either place.
    EXPECT_EQ(DesCrypt("x", ""), nullptr);
    EXPECT_EQ(DesCrypt("x", "W"), nullptr);
    EXPECT_EQ(DesCrypt("x", "W!"), nullptr);
    EXPECT_EQ(DesCrypt("x", std::string_view("\0q", 2)), nullptr);
    EXPECT_EQ(DesCrypt("x", "\xC1q"), nullptr);
}

TEST(DesEncrypt, UnsaltedIsPlainDes) {
    // The textbook vector: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
    // Key characters are the key bytes without their parity bit.
    const char key[] = {0x13 >> 1, 0x34 >> 1, 0x57 >> 1, 0x79 >> 1,
                        0x9B >> 1, 0xBC >> 1, 0xDF >> 1, 0xF1 >> 1};
    DesKeySchedule schedule;
    // The length is given because key has no NUL at its end.
    DesSetKey(schedule, std::string_view(key, 8));
    EXPECT_EQ(DesEncrypt(schedule, 0x0123456789ABCDEFull, 0), 0x85E813540F0AB405ull);
}

TEST(DesEncrypt, SaltChangesTheResult) {
    DesKeySchedule schedule;
    DesSetKey(schedule, "key");
    const uint64_t plain = DesEncrypt(schedule, 0, 0);
    for (uint32_t bit = 0; bit < 12; ++bit)
        EXPECT_NE(DesEncrypt(schedule, 0, 1u << bit), plain) << bit;
    // Only 12 salt bits exist.
    EXPECT_EQ(DesEncrypt(schedule, 0, 0x1000), plain);
}

TEST(NodePasswdHash, ResultBufferIsPerThread) {
    const char* mine = NodePasswdHash("secret");
    std::string other;
    std::thread([&] { other = NodePasswdHash("password"); }).join();
    // The pointer is read after the other thread has hashed; one buffer for both threads would
    // show that thread's hash here.
    EXPECT_STREQ(mine, "WqcEF9r22zHbg");
    EXPECT_EQ(other, "WqfZMuz7GSCjU");
}

// Against the machine's crypt(3), where one is installed; the product itself
// never links it.
TEST(DesCrypt, AgreesWithSystemCrypt) {
    void* lib = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return zortest::CannotRunHere("no system crypt(3) (libcrypt.so.1) to compare with");
    using CryptFn = char* (*)(const char*, const char*);
    auto systemCrypt = reinterpret_cast<CryptFn>(dlsym(lib, "crypt"));
    ASSERT_NE(systemCrypt, nullptr);

    static constexpr char kAlphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::mt19937 rng(20240611);
    // Lengths run from the empty password to past the eighth character. Bytes start at 1, since a
    // zero would end the C string given to crypt.
    std::uniform_int_distribution<int> length(0, 12), byte(1, 255), salt(0, 63);
    for (int n = 0; n < 300; ++n) {
        std::string password;
        for (int i = length(rng); i > 0; --i) password += static_cast<char>(byte(rng));
        const char saltText[3] = {kAlphabet[salt(rng)], n % 2 ? 'W' : kAlphabet[salt(rng)], 0};
        // Compared before the second systemCrypt call below, because crypt may reuse its static
        // result buffer.
        const char* expected = systemCrypt(password.c_str(), saltText);
        ASSERT_NE(expected, nullptr);
        EXPECT_STREQ(DesCrypt(password, saltText), expected) << "case " << n;
        const char* node = systemCrypt(password.c_str(), "Wq");
        EXPECT_STREQ(NodePasswdHash(password), node) << "case " << n;
    }
    dlclose(lib);
}

}  // namespace
