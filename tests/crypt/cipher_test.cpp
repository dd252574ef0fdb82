// The streaming layer: padding, the kept-back block, and refusal of a final
// block that cannot be the end of a ciphertext.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypt/cipher.h"
#include "crypt/cipher_error.h"
#include "crypt/keytable.h"
#include "crypt_test_util.h"

namespace {

constexpr std::string_view kWrongLength =
    "Error: CIPHER_decrypt_final() call fail.\nReason: Wrong final block length.\n";
constexpr std::string_view kBadDecrypt = "Error: CIPHER_decrypt_final() call fail.\nReason: Bad decrypt.\n";

// The error text collects the messages of a thread, also those of earlier tests, so only its end
// tells about the latest failure.
bool EndsWith(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

class CipherStream : public ::testing::Test {
protected:
    const KeyHalf key_ = DeriveKeyHalf("queue1");

    // Feeds data in pieces of `piece` bytes; returns the output, or nothing
    // with ok false when final fails.
    std::vector<uint8_t> Run(bool encrypt, const std::vector<uint8_t>& data, std::size_t piece, bool& ok) {
        CipherCtx ctx;
        EXPECT_EQ(CipherInit(ctx, key_, encrypt), 1);
        // Update refuses an output that is too small, and final may add one more block of 8 bytes;
        // 16 spare bytes cover both.
        std::vector<uint8_t> out(data.size() + 16);
        std::size_t total = 0;
        // Empty data skips the loop, so that only init and final run.
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const std::size_t n = std::min(piece, data.size() - at);
            int produced = -1;
            EXPECT_EQ(CipherUpdate(ctx, std::span(out).subspan(total), &produced,
                                   std::span(data).subspan(at, n)), 1);
            total += static_cast<std::size_t>(produced);
        }
        int finished = -1;
        ok = CipherFinal(ctx, std::span(out).subspan(total), &finished) == 1;
        // After a failed final the bytes that update has already produced are kept, so a test can
        // see what came out before the refusal.
        out.resize(ok ? total + static_cast<std::size_t>(finished) : total);
        return out;
    }

    // One raw block encrypted under key_, bypassing the padding.
    std::vector<uint8_t> RawBlock(std::vector<uint8_t> plain) {
        CipherCtx ctx;
        CipherInit(ctx, key_, true);
        // Works in place on the by-value copy, which must be whole blocks. Going past update and
        // final makes it possible to build blocks with pad values that encryption itself never
        // produces.
        ctx.cipher->doBlocks(ctx, plain);
        return plain;
    }
};

TEST_F(CipherStream, PiecesOfAnySizeGiveTheSameCiphertextAndPlaintext) {
    std::vector<uint8_t> data(45);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    bool ok = false;
    const auto whole = Run(true, data, data.size(), ok);
    ASSERT_TRUE(ok);
    // 45 bytes are five blocks and 5 bytes over; 3 pad bytes fill the sixth.
    ASSERT_EQ(whole.size(), 48u);
    // Pieces below, equal to and above the block size of 8, some of which leave bytes pending
    // between calls.
    for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 16u}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(Run(true, data, piece, ok), whole);
        EXPECT_EQ(Run(false, whole, piece, ok), data);
        EXPECT_TRUE(ok);
    }
}

TEST_F(CipherStream, DecryptKeepsTheLastWholeBlockBackUntilFinal) {
    bool ok = false;
    const auto cipher = Run(true, Bytes("0123456789abcdef"), 16, ok);
    ASSERT_EQ(cipher.size(), 24u);
    CipherCtx ctx;
    CipherInit(ctx, key_, false);
    std::vector<uint8_t> out(32);
    int produced = -1;
    ASSERT_EQ(CipherUpdate(ctx, out, &produced, cipher), 1);
    // Of the 24 bytes only 16 come out. Update cannot know whether more data follows, and the last
    // block may hold padding, so it waits for final to check and strip it.
    EXPECT_EQ(produced, 16);
    EXPECT_EQ(ctx.pending, 8);
}

// Two whole blocks need 16 bytes of output and only 15 are offered. Nothing is taken in, so the
// call leaves no half-processed input in the context.
TEST_F(CipherStream, UpdateRefusesAnOutputTooSmallAndConsumesNothing) {
    CipherCtx ctx;
    CipherInit(ctx, key_, true);
    std::vector<uint8_t> out(15);
    const std::vector<uint8_t> in(16, 'x');
    int produced = -1;
    EXPECT_EQ(CipherUpdate(ctx, out, &produced, in), 0);
    EXPECT_EQ(produced, 0);
    EXPECT_EQ(ctx.pending, 0);
}

TEST_F(CipherStream, PartialFinalBlockIsRefusedWithWrongLength) {
    bool ok = true;
    auto cipher = Run(true, Bytes("0123456789abc"), 13, ok);
    // Cuts the 16-byte ciphertext to one whole block and 7 bytes. The 7 bytes show that the first
    // block was not the last, so update releases it.
    cipher.resize(15);
    const auto plain = Run(false, cipher, 15, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(plain, Bytes("01234567"));  // the first block came out of update
    EXPECT_TRUE(EndsWith(CipherErrorText(), kWrongLength));
}

TEST_F(CipherStream, EmptyCiphertextIsRefusedWithWrongLength) {
    bool ok = true;
    // Even an empty plaintext encrypts to one block, so a ciphertext without any block cannot be
    // complete. The piece size has no effect here.
    EXPECT_TRUE(Run(false, {}, 1, ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(EndsWith(CipherErrorText(), kWrongLength));
}

// The last byte gives the pad length, which must be 1 to 8, and that many bytes at the end must
// all hold it. In the fourth case the last three bytes are 3, 2, 3, so the length is fine but the
// content is not.
TEST_F(CipherStream, BadPadValuesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lastBlock;
    } cases[] = {
        {"pad 9", {1, 2, 3, 4, 5, 6, 7, 9}},
        {"pad 0", {1, 2, 3, 4, 5, 6, 7, 0}},
        {"pad 200", {1, 2, 3, 4, 5, 6, 7, 200}},
        {"pad 3 over unequal bytes", {1, 2, 3, 4, 5, 3, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        // The single block is held back by update, so nothing comes out before final refuses it.
        EXPECT_TRUE(Run(false, RawBlock(c.lastBlock), 8, ok).empty());
        EXPECT_FALSE(ok);
        EXPECT_TRUE(EndsWith(CipherErrorText(), kBadDecrypt));
    }
}

TEST_F(CipherStream, EveryValidPadIsStripped) {
    for (uint8_t pad = 1; pad <= 8; ++pad) {
        // Starts as all pad bytes and then gets 8 - pad letters in front: pad 1 leaves seven
        // letters, pad 8 none, which must give an empty plaintext.
        std::vector<uint8_t> block(8, pad);
        for (int i = 0; i < 8 - pad; ++i) block[static_cast<std::size_t>(i)] = 'a';
        bool ok = false;
        EXPECT_EQ(Run(false, RawBlock(block), 8, ok), std::vector<uint8_t>(8 - pad, 'a'));
        EXPECT_TRUE(ok) << int{pad};
    }
}

TEST(CipherErrorText, IsKeptPerThreadAndStartsOverWhenFull) {
    const std::string before(CipherErrorText());
    std::string other;
    // A new thread starts with an empty text, so the result can be compared as a whole here.
    std::thread([&] {
        CipherError(kOpDecryptFinal, kReasonBadDecrypt);
        other = CipherErrorText();
    }).join();
    EXPECT_EQ(other, kBadDecrypt);
    EXPECT_EQ(CipherErrorText(), before);

    std::thread([&] {
        // The number of whole messages that fit. The check after the loop needs the room left over
        // to be smaller than kBadDecrypt, so a change to the buffer size or to the message texts
        // can upset this test.
        const std::size_t pairs = kCipherErrorTextSize / kWrongLength.size();
        for (std::size_t i = 0; i < pairs; ++i) CipherError(kOpDecryptFinal, kReasonWrongFinalBlockLength);
        EXPECT_EQ(CipherErrorText().size(), pairs * kWrongLength.size());
        CipherError(kOpDecryptFinal, kReasonBadDecrypt);
        // The message that no longer fits is not cut off or dropped: the old text goes and the new
        // one stands alone.
        EXPECT_EQ(CipherErrorText(), kBadDecrypt);
    }).join();
}

}  // namespace
