/*
 * Builds the paths of received files, creates their subdirectories, and copies or moves files
 * without ever replacing an existing target. FileCopy first asks for a copy finished earlier and
 * otherwise makes one itself; MoveFileNoReplace falls back on it when a rename would cross file
 * systems. PrepareDir walks a relative path with GetNextSubDir, and RenameDupFile picks new names
 * for a file whose name is in use. Failures are mostly logged here and returned as -1.
 */
#include "kernel/rcvq/rcvq_filemsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filecopy.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

constexpr mode_t kDirMode = 0770;

// The copy's failure texts name one path each.
int CopyFails(int code, const char* format, const char* path) {
    ErrHere(code);
    WriteSysLog(format, path);
    return -1;
}

}  // namespace

// The comparison is strict, so a name made of nothing but the ending does not count.
bool EndsWith(std::string_view text, std::string_view ending) {
    return text.size() > ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string RcvFilePath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// lstat does not follow links, so a link whose destination is gone still takes the name.
bool PathTaken(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int FileCopy(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return -1;
    // A big copy may have been made already, off the loop.
    if (const int taken = TakeFinishedCopy(source, target); taken != 0) return taken > 0 ? 0 : -1;
    const int in = Zor_open(source, O_RDONLY);
    struct stat st;
    // The check is made on the opened descriptor, so it describes the very file that will be read;
    // directories and devices are refused.
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        return CopyFails(kErrFileOpen, "open srcfile[%s] error", source);
    }
    const off_t size = lseek(in, 0, SEEK_END);
    if (size < 0 || lseek(in, 0, SEEK_SET) != 0) {
        close(in);
        return CopyFails(kErrFileSeek, "fseek file [%s] error.", source);
    }
    // O_EXCL makes an existing target an error. It also means that the unlink further down can
    // only remove a file this call created.
    const int out = Zor_open(target, O_WRONLY | O_CREAT | O_EXCL);
    if (out < 0) {
        close(in);
        return CopyFails(kErrFileWrite, "open tarfile[%s] error", target);
    }
    const int error = CopyFileBytes(in, out, size);
    int result = 0;
    if (error == EIO) {
        result = CopyFails(kErrFileRead, "read srcfile[%s] error", source);
    } else if (error != 0) {
        result = CopyFails(kErrFileWrite, "write tarfile[%s] error", target);
    }
    close(in);
    // A delayed write error may show up only at close, so it counts as a failed copy, but it is
    // not logged on top of an earlier failure.
    if (close(out) != 0 && result == 0) result = CopyFails(kErrFileWrite, "write tarfile[%s] error", target);
    if (result != 0) unlink(target);
    return result;
}

int MoveFileNoReplace(const std::string& source, const std::string& target) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EXDEV) return -1;
    if (FileCopy(source.c_str(), target.c_str()) != 0) return -1;
    // If the source cannot be removed, the new copy goes instead, so the file does not end up
    // under both names. errno is saved because the second unlink may change it.
    if (unlink(source.c_str()) != 0) {
        const int saved = errno;
        unlink(target.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

// Returns 0 for a part ended by a separator, 1 for the last part and -1 on bad arguments or a path
// too long. With "a/b.txt" and *pos 0, the first call gives "a", *pos 2 and 0; the second gives
// "b.txt", *pos 7 and 1.
int GetNextSubDir(const char* path, int* pos, std::string& component) {
    component.clear();
    if (path == nullptr || pos == nullptr || *pos < 0) return -1;
    for (int i = *pos;; ++i) {
        if (i >= kMaxFilePath) {
            *pos = i;
            return -1;
        }
        const char c = path[i];
        if (c == '\0') {
            *pos = i;
            return 1;
        }
        if (c == '/' || c == '\\') {
            *pos = i + 1;
            return 0;
        }
        component += c;
    }
}

// Creates each directory named in path below base, but not base itself: "/r" and "a/b.txt" make
// "/r/a". Directories made before a failure stay.
int PrepareDir(const char* base, const char* path) {
    if (base == nullptr || path == nullptr || std::strlen(base) > kMaxFilePath) return -1;
    std::string dir = base;
    int pos = 0;
    std::string part;
    for (;;) {
        const int step = GetNextSubDir(path, &pos, part);
        if (step < 0) {
            ErrHere(3);
            WriteSysLog("PrepareDir: GetNextSubDir error.");
            return -1;
        }
        if (step == 1) return 0;  // the file name itself
        // A leading or doubled separator yields an empty part, so absolute paths are refused along
        // with steps to the same or the parent directory.
        if (part.empty() || part == "." || part == "..") {
            ErrHere(3);
            WriteSysLog("PrepareDir: [%s] not support.", path);
            return -1;
        }
        dir += "/" + part;
        if (dir.size() >= kMaxFilePath) {
            ErrHere(3);
            WriteSysLog("PrepareDir: GetNextSubDir error.");
            return -1;
        }
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0) {
            // A link could lead the file out of the receive directory.
            if (S_ISDIR(st.st_mode)) continue;
        } else if (errno == ENOENT && (mkdir(dir.c_str(), kDirMode) == 0 || errno == EEXIST) &&
                   lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        ErrHere(kErrFileCreate);
        WriteSysLog("PrepareDir: mkdir [%s] error.", dir.c_str());
        return -1;
    }
}

// Only chooses names and moves no file; both strings change together, and only on success. With
// MsgId values 5, 7 and 2, "in/a.txt" becomes "in/5_7_2_a.txt", so the file stays in its
// subdirectory.
int RenameDupFile(std::string& nameWithSuffix, std::string& name, const std::string& dir,
                  const ZORMSG_INFO& info) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%d_%d_%d", info.MsgId.time, info.MsgId.id, info.MsgId.rgsLoc);
    const std::string oldPath = RcvFilePath(dir, nameWithSuffix);
    // The added 1 is the underscore after the prefix. The name with the suffix is measured because
    // it is the longer of the two.
    if (oldPath.size() + std::strlen(prefix) + 1 >= kMaxFilePath) {
        ErrHere(3);
        WriteSysLog("filename [%s] is too long to rename.", oldPath.c_str());
        return -1;
    }
    auto renamed = [&](const std::string& text) {
        const size_t slash = text.rfind('/');
        const size_t at = slash == std::string::npos ? 0 : slash + 1;
        return text.substr(0, at) + prefix + "_" + text.substr(at);
    };
    const std::string newTemp = renamed(nameWithSuffix);
    const std::string newName = renamed(name);
    const std::string finalPath = RcvFilePath(dir, newName);
    const std::string tempPath = RcvFilePath(dir, newTemp);
    if (PathTaken(finalPath) || PathTaken(tempPath)) {
        ErrHere(3);
        WriteSysLog("file [%s] or file [%s] already exist", finalPath.c_str(), tempPath.c_str());
        return -1;
    }
    nameWithSuffix = newTemp;
    name = newName;
    return 0;
}
