// The exported buffer calls: known ciphertexts, lengths, round trips,
// refusals and concurrent use.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "crypt/zorcrypt.h"
#include "crypt_test_util.h"

namespace {

// The output can be up to 8 bytes longer than the input, hence the extra room. The length starts
// at -2, which is neither a valid length nor the error value, so a call that forgets to set it is
// noticed. A refused call gives an empty vector.
std::vector<uint8_t> Encrypt(const char* key, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out(plain.size() + kCryptPadRoom);
    int length = -2;
    const int rc = CommEncryptData(key, NonNull(plain), static_cast<int>(plain.size()), out.data(), &length);
    EXPECT_EQ(rc, length);
    out.resize(rc < 0 ? 0 : static_cast<std::size_t>(rc));
    return out;
}

// The plaintext, or rc < 0.
int Decrypt(const char* key, const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) {
    // The buffer is larger than the plaintext will be; it is cut to the returned length below, or
    // to nothing on failure.
    plain.assign(cipher.size() + kCryptPadRoom, 0);
    int length = -2;
    const int rc = CommDecryptData(key, NonNull(cipher), static_cast<int>(cipher.size()), plain.data(), &length);
    EXPECT_EQ(rc, length);
    plain.resize(rc < 0 ? 0 : static_cast<std::size_t>(rc));
    return rc;
}

struct KnownVector {
    std::string key;
    // A std::string keeps its own length, so a plaintext may contain zero bytes, as the one
    // starting with \x00 does.
    std::string plain;
    const char* cipher;
};

// Computed with an independent implementation of the key rule, RC5-32/12
// and the padding (the engine's block transform is checked separately on
// published vectors).
const KnownVector kKnown[] = {
    {"queue1", "", "20935b6d2ccd6756"},
    {"queue1", "hello", "16c8f9d96bec9b68"},
    {"queue1", "12345678", "a0a3e931900a8ea220935b6d2ccd6756"},
    {"", "The quick brown fox jumps",
     "5f5b7f876185e80ee4af68afeae928ad4671345498da8f9ad55f512be90d2c1b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklm", "1469cd27d1e1a85d2f0f4fe8c6f0eed5"},
    {"\xb6\xd3\xc1\xd0Q1", std::string("\x00\xff\x80\x7f", 4), "de4a3e753fbd5fc4"},
    {"ORDERS.IN", "payload of 16 by", "bb114c8995c5e3b225f44c0f902b5b4220d67e1c5968c0de"},
};

// The table also shows the padding at work: "hello" fits one block with 3 pad bytes, while the 8
// bytes "12345678" need a second block of padding alone. That block equals the ciphertext of the
// empty text under the same key, because each block is encrypted by itself.
TEST(BufferCalls, KnownVectorsEncryptAndDecrypt) {
    for (const auto& v : kKnown) {
        SCOPED_TRACE(v.key + "|" + v.plain);
        EXPECT_EQ(ToHex(Encrypt(v.key.c_str(), Bytes(v.plain))), v.cipher);
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decrypt(v.key.c_str(), FromHex(v.cipher), plain), static_cast<int>(v.plain.size()));
        EXPECT_EQ(plain, Bytes(v.plain));
    }
}

TEST(BufferCalls, EveryLengthUpToFortyRoundTripsWithTheRightCiphertextLength) {
    for (std::size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> data(n);
        // The values wrap from 0xff to 0x00 at i = 16, so zero bytes are covered. At n = 18 the
        // data ends in 0x01, which looks like a pad byte and must not be stripped.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(0xf0 + i);
        const auto cipher = Encrypt("SEND.Q", data);
        // Whole blocks plus one: 7 bytes give 8, 8 give 16 and 40 give 48.
        EXPECT_EQ(cipher.size(), n / 8 * 8 + 8);
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decrypt("SEND.Q", cipher, plain), static_cast<int>(n));
        EXPECT_EQ(plain, data);
    }
    std::vector<uint8_t> big(1000, 'z');
    const auto cipher = Encrypt("SEND.Q", big);
    EXPECT_EQ(cipher.size(), 1008u);
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decrypt("SEND.Q", cipher, plain), 1000);
    EXPECT_EQ(plain, big);
}

// Both other key texts agree with "queue1" up to the first blank, and what follows it makes no
// difference.
TEST(BufferCalls, KeyTextsEqualUnderTheRuleAreInterchangeable) {
    const auto cipher = Encrypt("queue1", Bytes("body"));
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decrypt("queue1 extra", cipher, plain), 4);
    EXPECT_EQ(Decrypt(("queue1" + std::string(19, ' ')).c_str(), cipher, plain), 4);
    EXPECT_EQ(plain, Bytes("body"));
}

TEST(BufferCalls, WrongKeyOrDamagedCiphertextIsRefused) {
    // This is the 16-byte ORDERS.IN text from the table. Its 24 bytes end in a block of padding
    // alone, bytes 16 to 23, so the change to c[20] below spoils the pad.
    const auto cipher = FromHex("bb114c8995c5e3b225f44c0f902b5b4220d67e1c5968c0de");
    struct Case {
        const char* name;
        const char* key;
        std::vector<uint8_t> data;
    } cases[] = {
        {"other key", "ORDERS.OUT", cipher},
        {"key differing in case", "orders.in", cipher},
        {"last block damaged", "ORDERS.IN", [&] { auto c = cipher; c[20] ^= 1; return c; }()},
        {"one byte short", "ORDERS.IN", {cipher.begin(), cipher.end() - 1}},
        {"one byte long", "ORDERS.IN", [&] { auto c = cipher; c.push_back(0); return c; }()},
        {"empty", "ORDERS.IN", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decrypt(c.key, c.data, plain), -1);
    }
}

TEST(BufferCalls, BadArgumentsGiveMinusOneWithoutTouchingMemory) {
    uint8_t in[8] = {};
    uint8_t out[16] = {};
    // Both calls have the same signature, so one loop over their addresses covers both. The length
    // is reset to 0 before the checks that expect -1, or a value left by the call before would
    // pass.
    for (auto call : {&CommEncryptData, &CommDecryptData}) {
        int length = 0;
        EXPECT_EQ(call(nullptr, in, 8, out, &length), -1);
        EXPECT_EQ(length, -1);
        length = 0;
        // A null input is refused even with length 0, which is why the helpers pass their data
        // through NonNull.
        EXPECT_EQ(call("k", nullptr, 0, out, &length), -1);
        EXPECT_EQ(length, -1);
        length = 0;
        EXPECT_EQ(call("k", in, -1, out, &length), -1);
        EXPECT_EQ(length, -1);
        length = 0;
        // The input array has only 8 bytes, so the limit must be checked before any data is read.
        EXPECT_EQ(call("k", in, kCryptMaxInput + 1, out, &length), -1);
        EXPECT_EQ(length, -1);
        EXPECT_EQ(call("k", in, 8, nullptr, &length), -1);
        EXPECT_EQ(call("k", in, 8, out, nullptr), -1);
    }
}

// Every thread has its own key, so any state the calls shared between threads, such as a key
// schedule, would show up as a wrong result.
TEST(BufferCalls, ThreadsEncryptingAtOnceGetTheSameResultsAsOneThread) {
    constexpr int kThreads = 8;
    const std::vector<uint8_t> data(300, 'm');
    std::vector<std::vector<uint8_t>> expected;
    for (int t = 0; t < kThreads; ++t) expected.push_back(Encrypt(("Q" + std::to_string(t)).c_str(), data));

    // Each thread changes only its own element, so no lock is needed; the elements are read after
    // the join.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&, t] {
            const std::string key = "Q" + std::to_string(t);
            for (int round = 0; round < 200; ++round) {
                std::vector<uint8_t> out(data.size() + kCryptPadRoom);
                int length = 0;
                CommEncryptData(key.c_str(), data.data(), static_cast<int>(data.size()), out.data(), &length);
                // A failed call gives -1, which would turn into a huge size without the max; an
                // empty vector simply counts as a mismatch.
                out.resize(static_cast<std::size_t>(std::max(length, 0)));
                std::vector<uint8_t> back(out.size() + kCryptPadRoom);
                // The length serves as input and result at once, which works because the input
                // length is passed by value.
                const int plain = CommDecryptData(key.c_str(), out.data(), length, back.data(), &length);
                back.resize(static_cast<std::size_t>(std::max(plain, 0)));
                if (out != expected[static_cast<std::size_t>(t)] || back != data) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
