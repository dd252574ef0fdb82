/*
 * Owns descriptors, moves whole spans through read and write, and removes a created file unless it
 * was kept. A new file goes through Create, WriteAll, Close and then Keep, so a failure before
 * Keep lets the destructor unlink it.
 */
#include "crypt/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t kNewFileMode = 0660;

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() { Close(); }

bool Fd::Close() {
    if (fd_ < 0) return true;
    // Linux releases the descriptor even when close fails: never retry.
    return ::close(std::exchange(fd_, -1)) == 0;
}

Fd OpenRead(const char* path) { return Fd(::open(path, O_RDONLY | O_CLOEXEC)); }

ssize_t ReadFull(int fd, std::span<uint8_t> data) {
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file gives a short count, which Stream takes as its last chunk; a 256-byte file
        // therefore needs a second call that returns 0.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero return counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

NewFile::NewFile(NewFile&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::move(other.fd_)), kept_(std::exchange(other.kept_, true)) {}

NewFile::~NewFile() {
    // A moved-from object has kept_ set, so only the new owner unlinks.
    if (kept_ || name_.empty()) return;
    fd_.Close();
    ::unlink(name_.c_str());
}

NewFile NewFile::Create(std::string name) {
    NewFile file;
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    // The name is still empty here, so a file that already existed is not unlinked, and errno from
    // open reaches the caller.
    if (!fd) return file;
    file.name_ = std::move(name);
    file.fd_ = std::move(fd);
    return file;
}

