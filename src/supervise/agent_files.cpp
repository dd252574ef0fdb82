#include "supervise/agent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/log_text.h"
#include "platform/descriptor.h"
#include "supervise/agent_frame.h"

namespace {

constexpr char kPartEnding[] = ".part";
constexpr char kBackupEnding[] = "_bak";
constexpr unsigned kModeBits = 07777;

std::optional<std::string> RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool Within(const std::string& path, std::span<const std::string> roots) {
    return std::any_of(roots.begin(), roots.end(), [&path](const std::string& root) {
        const std::optional<std::string> real = RealPath(root);
        if (!real) return false;
        const std::string dir = *real == "/" ? *real : *real + "/";
        return path.compare(0, dir.size(), dir) == 0;
    });
}

int LogFailure(int code, const char* format, const std::string& path) {
    ErrHere(code);
    return WriteSysLog(format, LogSafe(path).c_str());
}

}  // namespace

std::string ResolveInside(const std::string& base, const std::string& relative,
                          std::span<const std::string> roots, bool forWrite) {
    const std::string full = JoinPath(base, relative);
    std::string real;
    struct stat st {};
    if (const std::optional<std::string> existing = RealPath(full)) {
        if (stat(existing->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        real = *existing;
    } else {
        // A link that leads nowhere is refused as well: what it names may
        // lie anywhere.
        if (!forWrite || errno != ENOENT || lstat(full.c_str(), &st) == 0) return {};
        const std::size_t slash = full.rfind('/');
        const std::optional<std::string> parent = RealPath(slash == 0 ? "/" : full.substr(0, slash));
        if (!parent) return {};
        real = JoinPath(*parent, full.substr(slash + 1));
    }
    return Within(real, roots) ? real : std::string{};
}

std::unique_ptr<FileSink> FileSink::Open(const std::string& target, std::int64_t size, unsigned newMode,
                                         std::string digest) {
    const std::string part = target + kPartEnding;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat old {};
    struct stat made {};
    bool ready = fd >= 0 && fstat(fd, &made) == 0;
    unsigned mode = newMode;
    if (ready && stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & kModeBits;
        // The owner first: a change of owner clears the set-id bits.
        if (old.st_uid != made.st_uid || old.st_gid != made.st_gid) ready = fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    if (ready) ready = fchmod(fd, mode) == 0;
    if (!ready) {
        LogFailure(kErrFileOpen, "fopen file [%s] error", part);
        if (fd >= 0) {
            close(fd);
            unlink(part.c_str());
        }
        return nullptr;
    }
    return std::make_unique<FileSink>(Key{}, target, fd, size, std::move(digest));
}

FileSink::FileSink(Key, std::string target, int fd, std::int64_t size, std::string digest)
    : target_(std::move(target)), part_(target_ + kPartEnding), fd_(fd), remaining_(size), digest_(std::move(digest)) {}

FileSink::~FileSink() {
    if (fd_ >= 0) close(fd_);
    if (!installed_) unlink(part_.c_str());
}

long FileSink::Write(std::span<const char> bytes) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(bytes.size())));
    std::size_t done = 0;
    while (done < take) {
        const ssize_t n = write(fd_, bytes.data() + done, take - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LogFailure(kErrFileWrite, "fwrite [%s] error", part_);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    sha_.Update(zorcrypt::Bytes(std::string_view(bytes.data(), take)));
    remaining_ -= static_cast<std::int64_t>(take);
    return static_cast<long>(take);
}

bool FileSink::Finish() {
    const bool flushed = remaining_ == 0 && fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        LogFailure(kErrFileWrite, "fwrite [%s] error", part_);
        return false;
    }
    if (zorcrypt::HexText(sha_.Final()) != digest_) {
        LogFailure(kErrFileWrite, "zorsupervise: [%s] does not match its SHA-256 digest; nothing is replaced", target_);
        return false;
    }
    finished_ = true;
    return true;
}

bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files) {
    std::vector<bool> hadOld(files.size(), false);
    std::size_t placed = 0;
    for (; placed < files.size(); ++placed) {
        FileSink& file = *files[placed];
        const std::string saved = file.target_ + kBackupEnding;
        unlink(saved.c_str());
        hadOld[placed] = link(file.target_.c_str(), saved.c_str()) == 0;
        if (!file.finished_ || (!hadOld[placed] && errno != ENOENT) || rename(file.part_.c_str(), file.target_.c_str()) != 0)
            break;
    }
    const bool whole = placed == files.size();
    if (!whole) LogFailure(kErrFileWrite, "fwrite [%s] error", files[placed]->target_);
    for (std::size_t k = 0; k < files.size() && k <= placed; ++k) {
        FileSink& file = *files[k];
        const std::string saved = file.target_ + kBackupEnding;
        if (whole) {
            file.installed_ = true;
            if (hadOld[k]) unlink(saved.c_str());
        } else if (k < placed) {
            // Put back what was there before: the old file, or nothing.
            if (hadOld[k]) rename(saved.c_str(), file.target_.c_str());
            else unlink(file.target_.c_str());
        } else if (hadOld[k]) {
            unlink(saved.c_str());
        }
    }
    return whole;
}

std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileLength) {
        LogFailure(kErrFileOpen, "fopen file [%s] error", path);
        return {};
    }
    const std::string text = "I" + name + "_" + node + " " + std::to_string(st.st_size);
    std::string frame = FrameHeader(text.size()) + text;
    const std::size_t at = frame.size();
    frame.resize(at + static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(st.st_size)) {
        const ssize_t n = pread(fd.get(), frame.data() + at + done, frame.size() - at - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LogFailure(kErrFileRead, "fread [%s] error", path);
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    return frame;
}
