/*
 * Writes the content to a temporary file beside the target, then renames it into place. The order
 * matters: mode, data, fsync and size check come before the rename, so the target's name is not
 * given to content that failed one of them. A failure on the way removes the temporary file. The
 * directory sync comes last and does not affect the result.
 */
#include "config/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the result (a deferred write error shows here).
    bool Close() {
        int fd = fd_;
        // Cleared before the close, so the destructor does not close the same number again when it
        // may already belong to another file.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A write may take only part of the data: if 4 of 10 bytes are taken, the loop goes on with the
// other 6. A call interrupted by a signal is repeated.
bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

SafeWriteResult WriteFileReplacing(const char* path, std::string_view content) {
    return WriteFileReplacing(path, content, 0600);
}

SafeWriteResult WriteFileReplacing(const char* path, std::string_view content, mode_t mode) {
    if (!path || !*path) return SafeWriteResult::CreateFailed;
    std::string target(path);
    std::vector<char> temp(target.begin(), target.end());
    for (char c : std::string_view(".tmpXXXXXX")) temp.push_back(c);
    temp.push_back('\0');

    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // created 0600
    if (fd.get() < 0) return SafeWriteResult::CreateFailed;
    auto fail = [&] {
        // unlink may change errno, so the cause of the failure is kept for the caller.
        int saved = errno;
        ::unlink(temp.data());
        errno = saved;
        return SafeWriteResult::WriteFailed;
    };
    struct stat st {};
    // fchmod sets the mode exactly, without the umask that applies when a file is created.
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), content) || ::fsync(fd.get()) != 0 ||
        ::fstat(fd.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) != content.size())
        return fail();
    if (!fd.Close()) return fail();
    if (::rename(temp.data(), path) != 0) return fail();

    // Make the rename itself durable.
    Descriptor dir(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return SafeWriteResult::Ok;
}
