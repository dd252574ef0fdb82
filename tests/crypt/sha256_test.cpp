/*
 * Checks the hash and the keyed hash against fixed hex digests, with HexText turning each raw
 * result into comparable text. The streaming object is then held to the one-call Sha256Of, so the
 * fixed digests vouch for both ways in. The last test covers the text comparison. The tests share
 * no state and can run in any order.
 */
#include "crypt/sha256.h"

#include <gtest/gtest.h>

#include <string>

using zorcrypt::Bytes;
using zorcrypt::HexText;

namespace {

TEST(Sha256, PublishedDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The 56-byte text cannot hold its padding in one 64-byte block (56 + 1 + 8 = 65), so it takes
    // a second. The million bytes fill exactly 15625 blocks, which leaves the padding a block of
    // its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexText(zorcrypt::Sha256Of(Bytes(c.input))), c.digest) << c.input.size();
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string text(200, 'x');
    // The cuts sit around the block edge: 55 is the longest piece whose padding would still fit
    // its block, 64 fills one exactly, and 65 carries one byte over.
    for (std::size_t cut : {1u, 55u, 56u, 63u, 64u, 65u, 199u}) {
        zorcrypt::Sha256 hash;
        hash.Update(Bytes(std::string_view(text).substr(0, cut)));
        hash.Update(Bytes(std::string_view(text).substr(cut)));
        EXPECT_EQ(hash.Final(), zorcrypt::Sha256Of(Bytes(text))) << cut;
    }
}

// RFC 4231 test cases 1, 2, 3, 6 and 7 (short, long and over-long keys).
TEST(HmacSha256, PublishedVectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexText(zorcrypt::HmacSha256(Bytes(c.key), Bytes(c.data))), c.mac);
}

TEST(HmacSha256, SecretTextsCompareWhole) {
    EXPECT_TRUE(zorcrypt::SameSecretText("abc", "abc"));
    EXPECT_FALSE(zorcrypt::SameSecretText("abc", "abd"));
    // A prefix must not pass as equal, which a comparison over only the shorter length would
    // allow.
    EXPECT_FALSE(zorcrypt::SameSecretText("abc", "ab"));
    EXPECT_FALSE(zorcrypt::SameSecretText("", "a"));
}

}  // namespace
