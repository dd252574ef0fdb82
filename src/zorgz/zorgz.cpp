// zlib behind the compression library's contract. Buffers use zlib's own
// format (compress/uncompress); files use the gzip format.
#include "zorgz/zorgz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>

namespace {

// Read and write for owner and group, before the process's umask is applied.
constexpr mode_t kFileMode = 0660;
constexpr int kFileFailed = -1;
constexpr int kNotSmaller = 1;

// Closes its descriptor on scope exit, which covers every early return of the file calls. Copying
// is deleted so that no descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd >= 0) ::close(fd); }
    int release() { int value = fd; fd = -1; return value; }
};

struct GzFile {
    gzFile file = nullptr;
    explicit GzFile(gzFile value) : file(value) {}
    GzFile(const GzFile&) = delete;
    GzFile& operator=(const GzFile&) = delete;
    ~GzFile() { if (file) gzclose(file); }
    // For a written file gzclose puts out the remaining data and the trailer, so its result
    // matters; the destructor drops it. Clearing file keeps the destructor from closing again.
    int close() { int result = gzclose(file); file = nullptr; return result; }
};

int OpenOutput(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) return false;
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

off_t FileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int gzCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* src,
                          unsigned long srcLen) {
    // A null source is accepted only with length 0.
    if (!dest || !destLen || (!src && srcLen)) return Z_STREAM_ERROR;
    uLongf length = *destLen;
    // zlib changes the local length, so *destLen still holds the capacity after a failure. Output
    // that does not fit gives Z_BUF_ERROR, which is -5, the value of kGzBufferTooSmall.
    int result = compress(dest, &length, src, srcLen);
    if (result == Z_OK) *destLen = length;
    return result;
}

extern "C" int gzUnCompress(unsigned char* dest, unsigned long* destLen, const unsigned char* src,
                            unsigned long srcLen) {
    if (!dest || !destLen || (!src && srcLen)) return Z_STREAM_ERROR;
    uLongf length = *destLen;
    int result = uncompress(dest, &length, src, srcLen);
    if (result == Z_OK) *destLen = length;
    return result;
}

extern "C" int gzFileCompress(const char* destPath, const char* srcPath) {
    if (!destPath || !srcPath) return kFileFailed;
    Fd in(::open(srcPath, O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return kFileFailed;
    Fd outFd(OpenOutput(destPath));
    if (outFd.fd < 0) return kFileFailed;
    GzFile out(gzdopen(outFd.fd, "wb"));
    // A failed gzdopen has not taken the descriptor, so outFd still closes it.
    if (!out.file) return kFileFailed;
    outFd.release();  // the gzip stream owns it now
    std::array<char, 65536> buffer{};
    off_t inputSize = 0;
    for (;;) {
        ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) return kFileFailed;
        if (got == 0) break;
        inputSize += got;
        if (gzwrite(out.file, buffer.data(), static_cast<unsigned>(got)) != got) return kFileFailed;
    }
    // Must come before the size is read: the last compressed bytes and the trailer reach the file
    // only here.
    if (out.close() != Z_OK) return kFileFailed;
    Fd check(::open(destPath, O_RDONLY | O_CLOEXEC));
    off_t outputSize = check.fd >= 0 ? FileSize(check.fd) : -1;
    if (outputSize < 0) return kFileFailed;
    // Equal size counts as not smaller. An empty input gives 1, since the gzip header and trailer
    // alone exceed 0 bytes; the output file is kept.
    return outputSize < inputSize ? 0 : kNotSmaller;
}

extern "C" int gzFileUnCompress(const char* destPath, const char* srcPath) {
    if (!destPath || !srcPath) return kFileFailed;
    Fd inFd(::open(srcPath, O_RDONLY | O_CLOEXEC));
    if (inFd.fd < 0) return kFileFailed;
    GzFile in(gzdopen(inFd.fd, "rb"));
    if (!in.file) return kFileFailed;
    inFd.release();
    Fd out(OpenOutput(destPath));
    if (out.fd < 0) return kFileFailed;
    std::array<char, 65536> buffer{};
    for (;;) {
        int got = gzread(in.file, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) return kFileFailed;
        if (got == 0) break;
        if (gzdirect(in.file)) return kFileFailed;  // not gzip data: refuse, don't copy
        if (!WriteAll(out.fd, buffer.data(), static_cast<size_t>(got))) return kFileFailed;
    }
    int endState = 0;
    // A gzip file that is cut short can also end in a read of 0, so the stream's state decides
    // whether the end was a proper one.
    gzerror(in.file, &endState);
    if (endState != Z_OK && endState != Z_STREAM_END) return kFileFailed;
    // Success is reported only once the data has been forced out, so a write error that shows up
    // late still fails the call.
    if (::fsync(out.fd) != 0) return kFileFailed;
    return 0;
}
