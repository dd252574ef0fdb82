/*
 * Resolves a station's file name to a path below given roots, and collects incoming bytes in a
 * part file that takes its target's name only when complete. The calls run Open, Write until
 * Remaining() is 0, Finish, then InstallFiles over the whole batch, and last either KeepInstalled
 * or PutBackOld. The flags finished_, placed_ and backedUp_ of each FileSink carry the state
 * between these steps. Backups are hard links and installs are renames, so each extra name lies
 * beside the file it belongs to. ConfFileFrame stands apart and builds an outgoing file in memory.
 */
#include "supervise/agent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// On failure errno is still the one realpath set; ResolveInside reads it to tell a missing file
// from other errors.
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
        // The closing slash keeps a sibling out: root "/srv/a" is compared as "/srv/a/", which
        // "/srv/ab/x" does not match. The root "/" already ends in one.
        const std::string dir = *real == "/" ? *real : *real + "/";
        return path.compare(0, dir.size(), dir) == 0;
    });
}

// The format must hold exactly one %s, which receives the path.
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
        // With the only slash at position 0 the substring would be empty, so "/" is named
        // outright. The parent must exist, since no directory is made here.
        const std::optional<std::string> parent = RealPath(slash == 0 ? "/" : full.substr(0, slash));
        if (!parent) return {};
        real = JoinPath(*parent, full.substr(slash + 1));
    }
    // The roots are compared with the resolved path, never the one asked for, so a link inside a
    // root that leads out of it is refused.
    return Within(real, roots) ? real : std::string{};
}

std::unique_ptr<FileSink> FileSink::Open(SinkPlan plan) {
    if (plan.Replaces.empty()) plan.Replaces = plan.Target;
    const std::string part = plan.Target + kPartEnding;
    // A leftover part file is emptied and reused, but a symbolic link under that name makes the
    // open fail. Mode 0600 keeps the content private until owner and mode are set below.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat old {};
    struct stat made {};
    bool ready = fd >= 0 && fstat(fd, &made) == 0;
    unsigned mode = plan.NewMode;
    // When the replaced file cannot be found, the part keeps the owner it was created with and
    // gets NewMode.
    if (ready && stat(plan.Replaces.c_str(), &old) == 0) {
        mode = old.st_mode & kModeBits;
        // The owner first: a change of owner clears the set-id bits.
        if (old.st_uid != made.st_uid || old.st_gid != made.st_gid) ready = fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    // Unlike the mode given to open, fchmod is not cut down by the umask, so the file gets exactly
    // these bits.
    if (ready) ready = fchmod(fd, mode) == 0;
    if (!ready) {
        LogFailure(kErrFileOpen, "fopen file [%s] error", part);
        if (fd >= 0) {
            close(fd);
            unlink(part.c_str());
        }
        return nullptr;
    }
    return std::make_unique<FileSink>(Key{}, std::move(plan), fd);
}

FileSink::FileSink(Key, SinkPlan plan, int fd)
    : plan_(std::move(plan)), part_(plan_.Target + kPartEnding), fd_(fd), remaining_(plan_.Size) {}

FileSink::~FileSink() {
    if (fd_ >= 0) close(fd_);
    // After a successful install the part name is gone already, having been renamed to the target.
    if (!placed_) unlink(part_.c_str());
}

// Compares all four names each file may use on disk. A target "a" and a target "a.part" meet,
// because the first one's part file is the second one's target.
bool FileSink::Meets(const SinkPlan& plan) const {
    const auto names = [](const SinkPlan& s) {
        const std::string& replaces = s.Replaces.empty() ? s.Target : s.Replaces;
        return std::array<std::string, 4>{s.Target, s.Target + kPartEnding, replaces, replaces + kBackupEnding};
    };
    const auto mine = names(plan_);
    const auto theirs = names(plan);
    return std::any_of(mine.begin(), mine.end(), [&theirs](const std::string& name) {
        return std::find(theirs.begin(), theirs.end(), name) != theirs.end();
    });
}

long FileSink::Write(std::span<const char> bytes) {
    // Bytes beyond the announced size are left to the caller, who learns from the return value how
    // many were used: with 10 remaining and 25 given, 10 are taken.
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
    // The hash advances only after the whole piece is written. After a failed write, remaining_
    // and the hash no longer describe the part file, so the upload cannot go on.
    sha_.Update(zorcrypt::Bytes(std::string_view(bytes.data(), take)));
    remaining_ -= static_cast<std::int64_t>(take);
    return static_cast<long>(take);
}

// Call it once, after the last Write. The descriptor is closed whatever the outcome, and fd_
// becomes -1 so that the destructor does not close it again.
bool FileSink::Finish() {
    const bool flushed = remaining_ == 0 && fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        LogFailure(kErrFileWrite, "fwrite [%s] error", part_);
        return false;
    }
    // The comparison is of plain text; ParseFileArgs has put the announced digest into lower case
    // for it.
    if (zorcrypt::HexText(sha_.Final()) != plan_.Digest) {
        LogFailure(kErrFileWrite, "zorsupervise: [%s] does not match its SHA-256 digest; nothing is replaced", plan_.Target);
        return false;
    }
    finished_ = true;
    return true;
}

// Works file by file: drop a stale backup, link the old file as the new backup, rename the part
// over the target. The first failure undoes the whole batch through PutBackOld, which passes over
// files not reached yet because their flags are still false.
bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files) {
    for (const std::unique_ptr<FileSink>& sink : files) {
        FileSink& file = *sink;
        const std::string saved = file.plan_.Replaces + kBackupEnding;
        unlink(saved.c_str());
        // A link keeps the old file whole, whatever it is (a link too).
        file.backedUp_ = link(file.plan_.Replaces.c_str(), saved.c_str()) == 0;
        // errno must be read before any other call. ENOENT means there was no old file, which is
        // fine; any other link failure stops the install, as the old file could not be brought
        // back.
        const bool noOld = !file.backedUp_ && errno == ENOENT;
        if (!file.finished_ || (!file.backedUp_ && !noOld) || rename(file.part_.c_str(), file.plan_.Target.c_str()) != 0) {
            LogFailure(kErrFileWrite, "fwrite [%s] error", file.plan_.Target);
            PutBackOld(files);
            return false;
        }
        file.placed_ = true;
    }
    return true;
}

// Ends the chance to go back. placed_ stays true while backedUp_ is cleared, so a later PutBackOld
// would treat the file as a new one and delete it.
void KeepInstalled(std::span<const std::unique_ptr<FileSink>> files) {
    for (const std::unique_ptr<FileSink>& sink : files) {
        FileSink& file = *sink;
        if (file.placed_ && file.backedUp_) unlink((file.plan_.Replaces + kBackupEnding).c_str());
        file.backedUp_ = false;
    }
}

void PutBackOld(std::span<const std::unique_ptr<FileSink>> files) {
    for (const std::unique_ptr<FileSink>& sink : files) {
        FileSink& file = *sink;
        const std::string& replaces = file.plan_.Replaces;
        // A target of its own (the agent's upload) may not have been taken up.
        if (file.placed_ && file.plan_.Target != replaces) unlink(file.plan_.Target.c_str());
        if (file.backedUp_) {
            // A backup that is still the very file (not replaced after all)
            // is left by the rename: it goes as a name only.
            const std::string saved = replaces + kBackupEnding;
            if (rename(saved.c_str(), replaces.c_str()) == 0) unlink(saved.c_str());
            else LogFailure(kErrFileWrite, "zorsupervise: [%s] could not be put back", replaces);
        } else if (file.placed_) {
            // Placed without a backup means nothing existed before, so the new file is simply
            // removed.
            unlink(replaces.c_str());
        }
        file.placed_ = false;
        file.backedUp_ = false;
    }
}

std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node) {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileLength) {
        LogFailure(kErrFileOpen, "fopen file [%s] error", path);
        return {};
    }
    // The header counts this text only, not the file bytes behind it. Name "a", node "n1" and 12
    // bytes give "Ia_n1 12", so the header says 8 and the frame is 50 + 8 + 12 = 70 bytes long.
    const std::string text = "I" + name + "_" + node + " " + std::to_string(st.st_size);
    std::string frame = FrameHeader(text.size()) + text;
    const std::size_t at = frame.size();
    frame.resize(at + static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(st.st_size)) {
        const ssize_t n = pread(fd.get(), frame.data() + at + done, frame.size() - at - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the file shrank after fstat. The frame is dropped, since it would hold
        // fewer bytes than the size it announces; bytes added after fstat are not sent.
        if (n <= 0) {
            LogFailure(kErrFileRead, "fread [%s] error", path);
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    return frame;
}
