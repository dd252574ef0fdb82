#include "supervise/agent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "node/log.h"
#include "platform/descriptor.h"
#include "supervise/agent_frame.h"

namespace {

constexpr int kErrOpen = 103;
constexpr int kErrRead = 105;
constexpr int kErrWrite = 106;
constexpr char kPartEnding[] = ".part";
constexpr char kBackupEnding[] = "_bak";

}  // namespace

std::unique_ptr<FileSink> FileSink::Open(const std::string& target, std::int64_t size, unsigned mode) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
    const std::string part = target + kPartEnding;
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0770);
    if (fd < 0) {
        ErrHere(kErrOpen);
        WriteSysLog("fopen file [%s] error", part.c_str());
        return nullptr;
    }
    fchmod(fd, mode & 0770);
    return std::make_unique<FileSink>(Key{}, target, fd, size);
}

FileSink::FileSink(Key, std::string target, int fd, std::int64_t size)
    : target_(std::move(target)), part_(target_ + kPartEnding), fd_(fd), remaining_(size) {}

FileSink::~FileSink() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(part_.c_str());
}

long FileSink::Write(std::span<const char> bytes) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(bytes.size())));
    std::size_t done = 0;
    while (done < take) {
        const ssize_t n = write(fd_, bytes.data() + done, take - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ErrHere(kErrWrite);
            WriteSysLog("fwrite [%s] error", part_.c_str());
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    remaining_ -= static_cast<std::int64_t>(take);
    return static_cast<long>(take);
}

bool FileSink::Commit(bool backup) {
    if (remaining_ != 0 || fsync(fd_) != 0 || close(fd_) != 0) {
        fd_ = -1;
        ErrHere(kErrWrite);
        WriteSysLog("fwrite [%s] error", part_.c_str());
        return false;
    }
    fd_ = -1;
    const std::string saved = target_ + kBackupEnding;
    bool hadOld = false;
    if (backup) {
        unlink(saved.c_str());
        hadOld = rename(target_.c_str(), saved.c_str()) == 0;
    }
    if (rename(part_.c_str(), target_.c_str()) != 0) {
        if (hadOld) rename(saved.c_str(), target_.c_str());
        ErrHere(kErrWrite);
        WriteSysLog("fwrite [%s] error", target_.c_str());
        return false;
    }
    committed_ = true;
    if (hadOld) unlink(saved.c_str());
    return true;
}

std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileLength) {
        ErrHere(kErrOpen);
        WriteSysLog("fopen file [%s] error", path.c_str());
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
            ErrHere(kErrRead);
            WriteSysLog("fread [%s] error", path.c_str());
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    return frame;
}
