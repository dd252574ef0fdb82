// The buffer calls: one whole message body in, its encrypted or decrypted
// form out.
#include <cstdint>
#include <span>

#include "crypt/cipher.h"
#include "crypt/keytable.h"
#include "crypt/zorcrypt.h"

namespace {

// Reports the failure in both the result and the length. The null check is needed because Run also
// comes here when outputLength itself is null.
int Fail(int* outputLength) {
    if (outputLength) *outputLength = -1;
    return -1;
}

// Encrypting 13 bytes gives 8 from the update and 8 from the final step; 16 bytes give 24 and
// empty input gives 8. Decrypting empty input fails, as there is no last block to take padding
// from.
int Run(bool encrypt, const char* keyText, const void* input, int inputLength, void* output, int* outputLength) {
    if (!keyText || !input || !output || !outputLength) return Fail(outputLength);
    if (inputLength < 0 || inputLength > kCryptMaxInput) return Fail(outputLength);

    CipherCtx ctx;
    if (!CipherInit(ctx, DeriveKeyHalf(keyText), encrypt)) return Fail(outputLength);
    const std::span in(static_cast<const uint8_t*>(input), static_cast<std::size_t>(inputLength));
    // The caller guarantees this much room (see the output buffer contract).
    const std::span out(static_cast<uint8_t*>(output), in.size() + kCryptPadRoom);

    int updated = 0;
    int finished = 0;
    if (!CipherUpdate(ctx, out, &updated, in)) return Fail(outputLength);
    // The final step writes right behind the update's bytes. If it fails, those bytes are already
    // in output, so go by the length, not the content.
    if (!CipherFinal(ctx, out.subspan(static_cast<std::size_t>(updated)), &finished)) return Fail(outputLength);
    *outputLength = updated + finished;
    return *outputLength;
}

}  // namespace

extern "C" int CommEncryptData(const char* keyText, const void* input, int inputLength, void* output,
                               int* outputLength) {
    return Run(true, keyText, input, inputLength, output, outputLength);
}

extern "C" int CommDecryptData(const char* keyText, const void* input, int inputLength, void* output,
                               int* outputLength) {
    return Run(false, keyText, input, inputLength, output, outputLength);
}
