// Positioned I/O and the thin file forwarders of the queue files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "node/queuefile.h"

namespace {

constexpr mode_t kFileMode = 0660;

// open(2) flags of an fopen mode ("b" and "e" are ignored: every descriptor
// here is binary and close-on-exec); -1 for a mode that is not one.
int OpenFlags(const char* mode) {
    if (mode == nullptr) return -1;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return plus ? O_RDWR : O_RDONLY;
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: return -1;
    }
}

}  // namespace

int ReadAt(int fd, void* buffer, size_t n, int64_t offset) {
    if (fd < 0 || offset < 0) return -1;
    auto* to = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        to += got;
        offset += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

int WriteAt(int fd, const void* buffer, size_t n, int64_t offset) {
    if (fd < 0 || offset < 0) return -1;
    const auto* from = static_cast<const char*>(buffer);
    while (n > 0) {
        const ssize_t put = pwrite(fd, from, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        from += put;
        offset += put;
        n -= static_cast<size_t>(put);
    }
    return 0;
}

bool FileRun::Add(int64_t offset, std::span<const char> data) {
    const bool follows = offset == start_ + static_cast<int64_t>(bytes_.size());
    if (!bytes_.empty() && (!follows || bytes_.size() + data.size() > most_) && !Flush()) return false;
    if (bytes_.empty()) start_ = offset;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return true;
}

bool FileRun::Flush() {
    const bool written = bytes_.empty() || WriteAt(fd_, bytes_.data(), bytes_.size(), start_) == 0;
    bytes_.clear();
    return written;
}

FILE* Zor_fopen(const char* path, const char* mode) {
    const int flags = OpenFlags(mode);
    if (path == nullptr || flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = Zor_open(path, flags);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
}

int Zor_fclose(FILE* stream) { return std::fclose(stream); }
int Zor_fflush(FILE* stream) { return std::fflush(stream); }
int Zor_fseek(FILE* stream, long offset, int whence) { return std::fseek(stream, offset, whence); }
long Zor_ftell(FILE* stream) { return std::ftell(stream); }

size_t Zor_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fread(buffer, size, count, stream);
}

size_t Zor_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fwrite(buffer, size, count, stream);
}

int Zor_open(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC, kFileMode);
    // The mode must not follow the umask, and the umask is never changed;
    // a file of another owner keeps its mode.
    if (fd >= 0 && (flags & O_CREAT) != 0) {
        const int err = errno;
        fchmod(fd, kFileMode);
        errno = err;
    }
    return fd;
}
int Zor_close(int fd) { return close(fd); }
int64_t Zor_lseek64(int fd, int64_t offset, int whence) { return lseek(fd, offset, whence); }
int64_t Zor_tell64(int fd) { return lseek(fd, 0, SEEK_CUR); }
ssize_t Zor_read(int fd, void* buffer, size_t n) { return read(fd, buffer, n); }
ssize_t Zor_write(int fd, const void* buffer, size_t n) { return write(fd, buffer, n); }
