// The file calls: encrypt a file into a ".crp" copy beside it, and decrypt a
// file in place.
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "crypt/cipher.h"
#include "crypt/file_io.h"
#include "crypt/keytable.h"
#include "crypt/zorcrypt.h"
#include "platform/file_replace.h"

namespace {

constexpr std::size_t kChunk = 256;

// Streams src through ctx into dst chunk by chunk; the final step goes out
// in one write with the last chunk's output. Returns the length of that last
// write, or -1.
int Stream(CipherCtx& ctx, int src, int dst) {
    std::array<uint8_t, kChunk> in{};
    // Update outputs at most a kept block plus the chunk, final one block.
    std::array<uint8_t, kChunk + 2 * kRc5BlockSize> out{};
    for (;;) {
        const ssize_t got = ReadFull(src, in);
        if (got < 0) return -1;
        int updated = 0;
        if (!CipherUpdate(ctx, out, &updated, std::span(in).first(static_cast<std::size_t>(got)))) return -1;
        const bool last = static_cast<std::size_t>(got) < kChunk;
        int finished = 0;
        if (last && !CipherFinal(ctx, std::span(out).subspan(static_cast<std::size_t>(updated)), &finished)) return -1;
        const std::size_t length = static_cast<std::size_t>(updated + finished);
        if (!WriteAll(dst, std::span(out).first(length))) return -1;
        if (last) return static_cast<int>(length);
    }
}

bool ReadableAndWritable(const char* path) { return ::access(path, R_OK | W_OK) == 0; }

}  // namespace

extern "C" int zorEncryptFile(const char* keyText, const char* path) {
    if (!keyText || !path) return -1;
    if (!ReadableAndWritable(path)) {
        std::fprintf(stderr, "file [%s] not exist, can't encrypt.\n", path);
        return -1;
    }
    const Fd src = OpenRead(path);
    if (!src) return -1;
    // Created exclusively: an existing encrypted copy is never overwritten.
    NewFile target = NewFile::Create(std::string(path) + ".crp");
    if (!target) return errno == EEXIST ? kCryptFileExists : -1;

    CipherCtx ctx;
    if (!CipherInit(ctx, DeriveKeyHalf(keyText), true)) return -1;
    const int last = Stream(ctx, src.get(), target.fd());
    if (last < 0 || !target.Close()) return -1;
    target.Keep();
    return last;
}

extern "C" int zorDecryptFile(const char* keyText, const char* path) {
    if (!keyText || !path) return -1;
    if (!ReadableAndWritable(path)) {
        std::fprintf(stderr, "file [%s] not exist, can't decrypt.\n", path);
        return -1;
    }
    const Fd src = OpenRead(path);
    if (!src) return -1;
    // The plaintext replaces the file only once it is whole and on disk, so a
    // wrong key, bad data or a full disk leaves the file as it was; the file
    // keeps its owner and mode (a 0600 secret stays 0600).
    CipherCtx ctx;
    if (!CipherInit(ctx, DeriveKeyHalf(keyText), false)) return -1;
    int last = -1;
    const ReplaceResult replaced = ReplaceFileWith(path, 0600, [&](int fd) {
        last = Stream(ctx, src.get(), fd);
        return last >= 0;
    });
    return replaced == ReplaceResult::Ok ? last : -1;
}
