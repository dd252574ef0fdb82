// The cipher: RC5-32/12 in electronic-codebook mode over 8-byte blocks, with
// a streaming update/final layer that pads the last block.
//
// Padding: encryption always ends with one block whose last p bytes hold the
// value p (1..8, a whole block of 8s when the input ends on a block boundary),
// so the ciphertext is the input rounded down to a multiple of 8, plus 8.
//
// Everything lives in the caller's context; the engine keeps no state of its
// own apart from the error texts of the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypt/rc5.h"

struct CipherCtx;

struct CipherDesc {
    int32_t id;
    int32_t blockSize;
    int32_t keyLength;
    int32_t ivLength;
    void (*doBlocks)(const CipherCtx& ctx, std::span<uint8_t> data);
    std::size_t ctxSize;
};

// What CipherInit reads: one half of a key record.
struct KeyHalf {
    std::array<uint32_t, 2> iv{};
    int32_t rounds = 12;
    Rc5Table s{};
};

struct CipherCtx {
    const CipherDesc* cipher = nullptr;
    int32_t encrypt = 0;   // 1 encrypt, 0 decrypt
    int32_t pending = 0;   // bytes held in buffer (0..8)
    std::array<std::array<uint8_t, kRc5BlockSize>, 2> iv{};  // unused in ECB
    std::array<uint8_t, kRc5BlockSize> buffer{};  // partial block, or the block kept back when decrypting
    int32_t rounds = 0;
    Rc5Table s{};
};

inline constexpr int32_t kCipherRc5Ecb = 7;

// Applies the block transform, in the context's direction, to every whole
// block of data (a trailing partial block is left alone).
void Rc5EcbBlocks(const CipherCtx& ctx, std::span<uint8_t> data);

inline constexpr CipherDesc kRc5EcbCipher{
    kCipherRc5Ecb, kRc5BlockSize, 16, 0, &Rc5EcbBlocks, sizeof(CipherCtx)};

// Fills ctx from a key half; encrypt selects the direction. Returns 1, or 0
// for a round count other than 8, 12 or 16.
int CipherInit(CipherCtx& ctx, const KeyHalf& key, bool encrypt);

// Feeds input through the cipher. *outLength gets the bytes produced by this
// call: at most ctx.pending + in.size(). Returns 1, or 0 (nothing consumed,
// *outLength 0) when out is too small for them.
int CipherUpdate(CipherCtx& ctx, std::span<uint8_t> out, int* outLength, std::span<const uint8_t> in);

// Ends the stream. Encrypting outputs the padding block (8 bytes). Decrypting
// checks and strips the padding of the kept block and outputs 0..7 bytes.
// Returns 1, or 0 with nothing output when out is too small, or when the
// input was not a whole number of blocks or the padding is bad (reported
// through CipherError).
int CipherFinal(CipherCtx& ctx, std::span<uint8_t> out, int* outLength);
