/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target.
 * ReplaceFileWith resolves links first, since the temporary must lie in the directory of the real
 * file for the rename to work. The flock on a temporary is what tells a writer's live file from a
 * leftover, so it is taken right after creation and held until the rename is done.
 */
#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/descriptor.h"

namespace {

constexpr std::string_view kTempMark = ".zortmp.";
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path walk

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& target) {
    std::string prefix(1, '.');
    prefix += BaseOf(target);
    prefix += kTempMark;
    return prefix;
}

// A temporary file of ours that no live writer holds locked: a writer keeps
// its temporary file locked from creation to rename.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = ::readdir(d)) {
        std::string_view name(entry->d_name);
        // The 6 is the length of the suffix mkostemp fills in: for a target "a.conf" the prefix
        // has 15 characters and a match has 21.
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        std::string path = dir + "/" + std::string(name);
        // O_NOFOLLOW refuses a symbolic link under such a name, and O_NONBLOCK keeps the open from
        // hanging on a FIFO.
        Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    }
    ::closedir(d);
}

// Creates and locks a temporary file; a stale-file sweep of another writer
// may remove it between the two steps, which is seen and retried.
int CreateLockedTemporary(std::vector<char>& name, const std::string& pattern) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // mkostemp overwrites the X's in the buffer, so each attempt needs the pattern afresh.
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
        if (fd < 0) return -1;
        struct stat mine {}, named {};
        // The name must still lead to the locked inode; if a sweep unlinked it first, the later
        // rename would find nothing to move.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::stat(name.data(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool WriteWhole(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ReplacementTarget(const char* path) {
    if (!path || !*path) return {};
    std::string current(path);
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        // A path that does not exist ends the walk too, so a new file, or the missing target of a
        // link, can be created.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // One byte more than the link needs: a buffer filled to the end means the link may have
        // been cut short, and it is refused. A reported size of 0 falls back to 255.
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return {};
        std::string next(link.data(), static_cast<std::size_t>(n));
        // A link /etc/a/conf to ../b/conf becomes /etc/a/../b/conf, which the next lstat resolves.
        current = next.starts_with('/') ? next : DirectoryOf(current) + "/" + next;
    }
    errno = ELOOP;
    return {};
}

ReplaceResult ReplaceFileWith(const char* path, mode_t newMode, const FileFiller& fill) {
    const std::string target = ReplacementTarget(path);
    if (target.empty()) return ReplaceResult::CreateFailed;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EINVAL;  // a device or a directory is never replaced by a file
        return ReplaceResult::CreateFailed;
    }
    const std::string dir = DirectoryOf(target);
    const std::string prefix = TempPrefix(target);
    RemoveStaleTemporaries(dir, prefix);

    std::vector<char> temp;
    Descriptor fd(CreateLockedTemporary(temp, dir + "/" + prefix + "XXXXXX"));
    if (fd.get() < 0) return ReplaceResult::CreateFailed;
    auto fail = [&] {
        // unlink may set errno itself, and the caller should see the first failure.
        int saved = errno;
        ::unlink(temp.data());
        errno = saved;
        return ReplaceResult::WriteFailed;
    };
    // Owner first: a change of owner clears set-id bits that the mode sets.
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0 && ::geteuid() == 0)
        return fail();
    // A refused change of owner stops only root; others go on with the file as their own. fchmod
    // ignores the umask, so the mode is set exactly.
    if (::fchmod(fd.get(), exists ? (old.st_mode & 07777) : newMode) != 0) return fail();
    // Flushed before the rename, or a crash could leave the target's name on content that never
    // reached the disk.
    if (!fill(fd.get()) || ::fsync(fd.get()) != 0) return fail();
    if (::rename(temp.data(), target.c_str()) != 0) return fail();
    fd.Close();  // the lock ends here; the data was flushed before the rename

    // Make the rename itself durable.
    Descriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is not checked: the target is already replaced by now.
    if (dirFd.get() >= 0) ::fsync(dirFd.get());
    return ReplaceResult::Ok;
}

ReplaceResult ReplaceFileContent(const char* path, std::string_view content, mode_t newMode) {
    return ReplaceFileWith(path, newMode, [content](int fd) {
        struct stat st {};
        return WriteWhole(fd, content) && ::fstat(fd, &st) == 0 &&
               static_cast<std::size_t>(st.st_size) == content.size();
    });
}
