/*
 * Answers how much space is left under a path and deletes a directory's files by name ending. The
 * space query makes the path absolute, then climbs towards the root until the file system answers.
 * The clean-up collects matching names through one directory stream, then unlinks them against
 * that stream's descriptor.
 */
#include "node/diskfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "node/env.h"
#include "node/log.h"

namespace {

// Owns a directory stream.
class DirStream {
public:
    explicit DirStream(const char* path) {
        const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        dir_ = fdopendir(fd);
        // On success the stream owns fd and closedir closes it, so only a failed fdopendir leaves
        // it to be closed here.
        if (!dir_) close(fd);
    }
    ~DirStream() {
        if (dir_) closedir(dir_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    DIR* get() const { return dir_; }

private:
    DIR* dir_ = nullptr;
};

// Some file systems report DT_UNKNOWN, hence the fstatat. Links are not followed: a link to a
// directory counts as a file, and the link itself is removed.
bool IsDirectoryEntry(int dirFd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st{};
    return fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t GetAvailableDiskSpace(const char* path) {
    std::string target = path ? path : "";
    if (target.empty() || target.front() != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            ErrHere(1);
            WriteSysLog("GetAvailableSpace: _getcwd error.");
            return kDiskSpaceFailed;
        }
        if (DbgHere()) WriteDbgLog(4, kDbgDisk, "GetAvailableDiskSpace: _getcwd [%s].", cwd);
        target = target.empty() ? std::string(cwd) : JoinPath(cwd, target);
    }

    // Like a drive's root, the path's file system is there before the path:
    // measure its nearest existing directory.
    std::string probe = target;
    struct statvfs vfs{};
    // With only /data present, "/data/new/sub" is tried, then "/data/new", then "/data". Errors
    // other than a missing or non-directory component end the climb at once.
    while (statvfs(probe.c_str(), &vfs) != 0) {
        const auto slash = probe.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || probe == "/" || slash == std::string::npos) {
            ErrHere(1);
            WriteSysLog("GetDiskFreeSpace error, RootPath=[%s].", target.c_str());
            return kDiskSpaceFailed;
        }
        // Cutting at slash 0 would leave an empty string, so "/new" becomes "/".
        probe.resize(slash == 0 ? 1 : slash);
    }
    // Widened before multiplying; 1000 free blocks of 4096 bytes give 4000.
    const uint64_t kb = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024;
    return kb > kDiskSpaceMax ? kDiskSpaceMax : static_cast<uint32_t>(kb);
}

int RmvFilesInDir(const char* directory, const char* suffix) {
    if (!directory || !suffix) return -1;
    DirStream dir(directory);
    if (!dir.get()) return -1;
    const int dirFd = dirfd(dir.get());
    const std::string_view end(suffix);

    // Names first: removing entries while reading the directory may skip some.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !name.ends_with(end)) continue;
        if (IsDirectoryEntry(dirFd, *entry)) continue;
        // Copied because the next readdir may overwrite the entry.
        names.emplace_back(name);
    }
    // Flag 0 never removes a directory, and a file that cannot be unlinked does not change the
    // result.
    for (const auto& name : names) unlinkat(dirFd, name.c_str(), 0);
    return 0;
}
