/*
 * Encrypts or decrypts a message in RC5 blocks, each on its own (ECB), with padding at the end.
 * CipherInit sets direction, rounds and key words, CipherUpdate may then run several times, and
 * CipherFinal ends the message. Bytes not yet put out wait in ctx.buffer, counted by ctx.pending,
 * which links one update to the next and to the final step.
 */
#include "crypt/cipher.h"

#include <algorithm>

#include "crypt/cipher_error.h"

// Works in place and leaves a tail shorter than a block unchanged, so callers must pass whole
// blocks.
void Rc5EcbBlocks(const CipherCtx& ctx, std::span<uint8_t> data) {
    const auto transform = ctx.encrypt ? &Rc5EncryptBlock : &Rc5DecryptBlock;
    for (std::size_t at = 0; at + kRc5BlockSize <= data.size(); at += kRc5BlockSize)
        transform(data.subspan(at).first<kRc5BlockSize>(), ctx.s, ctx.rounds);
}

int CipherInit(CipherCtx& ctx, const KeyHalf& key, bool encrypt) {
    if (key.rounds != 8 && key.rounds != 12 && key.rounds != 16) return 0;
    // Drops bytes pending from an earlier message. It comes after the rounds check, so a refused
    // key leaves the context as it was.
    ctx = CipherCtx{};
    ctx.cipher = &kRc5EcbCipher;
    ctx.encrypt = encrypt ? 1 : 0;
    ctx.rounds = key.rounds;
    ctx.s = key.s;
    return 1;
}

int CipherUpdate(CipherCtx& ctx, std::span<uint8_t> out, int* outLength, std::span<const uint8_t> in) {
    *outLength = 0;
    const std::size_t held = static_cast<std::size_t>(ctx.pending);
    const std::size_t total = held + in.size();
    std::size_t keep = total % kRc5BlockSize;
    // Decrypting keeps the last whole block back: only the final step knows
    // that it is the last one and must strip its padding.
    if (!ctx.encrypt && keep == 0 && total > 0) keep = kRc5BlockSize;
    // Encrypting 13 bytes puts out 8 and keeps 5; decrypting 16 puts out 8 and keeps 8.
    const std::size_t produce = total - keep;
    if (produce > out.size()) return 0;

    std::size_t used = 0;
    std::size_t written = 0;
    // Held bytes go out first: 5 held take 3 from the input to fill the block. Decrypting may hold
    // a full 8, and then none are taken.
    if (held > 0 && produce > 0) {
        used = kRc5BlockSize - held;
        std::copy_n(in.begin(), used, ctx.buffer.begin() + held);
        std::copy(ctx.buffer.begin(), ctx.buffer.end(), out.begin());
        written = kRc5BlockSize;
        ctx.pending = 0;
    }
    std::copy_n(in.begin() + used, produce - written, out.begin() + written);
    used += produce - written;
    ctx.cipher->doBlocks(ctx, out.first(produce));

    std::copy(in.begin() + used, in.end(), ctx.buffer.begin() + ctx.pending);
    ctx.pending += static_cast<int32_t>(in.size() - used);
    *outLength = static_cast<int>(produce);
    return 1;
}

namespace {

int EncryptFinal(CipherCtx& ctx, std::span<uint8_t> out, int* outLength) {
    if (out.size() < kRc5BlockSize) return 0;
    // With 5 bytes pending, three bytes of value 3 follow; with none pending, a whole block of 8s
    // is added, so the decrypt side has a pad to strip.
    const auto pad = static_cast<uint8_t>(kRc5BlockSize - ctx.pending);
    std::fill(ctx.buffer.begin() + ctx.pending, ctx.buffer.end(), pad);
    std::copy(ctx.buffer.begin(), ctx.buffer.end(), out.begin());
    ctx.cipher->doBlocks(ctx, out.first(kRc5BlockSize));
    ctx.pending = 0;
    *outLength = kRc5BlockSize;
    return 1;
}

int DecryptFinal(CipherCtx& ctx, std::span<uint8_t> out, int* outLength) {
    if (ctx.pending != kRc5BlockSize) {
        CipherError(kOpDecryptFinal, kReasonWrongFinalBlockLength);
        return 0;
    }
    // Deciphered in a copy, so a block with bad padding does not reach out.
    std::array<uint8_t, kRc5BlockSize> block = ctx.buffer;
    ctx.cipher->doBlocks(ctx, block);
    const uint8_t pad = block.back();
    // A pad of 0 cannot come from the encrypt side: it marks a wrong key or
    // damaged data, as a pad above 8 does.
    const bool padOk = pad >= 1 && pad <= kRc5BlockSize &&
                       std::all_of(block.end() - pad, block.end(), [pad](uint8_t b) { return b == pad; });
    if (!padOk) {
        ctx.pending = 0;
        CipherError(kOpDecryptFinal, kReasonBadDecrypt);
        return 0;
    }
    // A pad of 3 leaves 5 bytes; a pad of 8 leaves none, which is still a success.
    const std::size_t plain = kRc5BlockSize - pad;
    if (out.size() < plain) return 0;
    std::copy_n(block.begin(), plain, out.begin());
    ctx.pending = 0;
    *outLength = static_cast<int>(plain);
    return 1;
}

}  // namespace

int CipherFinal(CipherCtx& ctx, std::span<uint8_t> out, int* outLength) {
    *outLength = 0;
    return ctx.encrypt ? EncryptFinal(ctx, out, outLength) : DecryptFinal(ctx, out, outLength);
}
