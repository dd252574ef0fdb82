#include "node/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "node/env.h"
#include "node/log_repeat.h"
#include "node/log_text.h"
#include "public/ipc.h"
#include "public/timetext.h"

namespace {

constexpr int kLogSem = 5;              // SEM member that guards the error log
constexpr int kTextSize = 4096;         // one message text, cut beyond
constexpr int kHeadSize = 512;
constexpr int32_t kStampedBackup = 111111111;  // LogSize: time-stamped backups at 100 MB
constexpr int64_t kStampedLimit = 104857600;
constexpr const char* kBackupSuffix = "b1";

std::atomic<int> g_prgId{kPrgCliBroker};
std::atomic<int> g_dbgLevel{0};
std::atomic<int> g_dbgMode{0};
std::atomic<int> g_semSet{-1};
std::atomic<const volatile int32_t*> g_logSizeKb{nullptr};

thread_local int t_keptErrno = 0;  // kept with LastCode, per thread
thread_local char t_errHead[kHeadSize];
thread_local char t_dbgHead[kHeadSize];
thread_local std::string t_errPlace;  // the kept header without its time: names a repeated line

// Threads of this process take these before SEM member 5, so rotation and
// the kept trace descriptor are never raced from inside the process.
std::mutex g_sysLogMutex;
std::mutex g_dbgMutex;
int g_dbgFd = -1;

// The error log stays open, so a process out of descriptors still logs why.
// Another program's rotation renames it: the path is checked every line.
struct KeptSysLog {
    int fd = -1;
    std::string path;
    RepeatGate repeats;
};
KeptSysLog g_sysLog;  // under g_sysLogMutex

// The source file's name without its directories.
const char* BaseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Opens a log for appending. A log made here gets mode 0660 whatever the
// umask, so every program of the node's group can append to it.
int OpenAppend(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0660);
        if (fd >= 0) {
            fchmod(fd, 0660);
            return fd;
        }
        if (errno != EEXIST) return -1;
        fd = open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int CurrentLogSizeKb() {
    const volatile int32_t* size = g_logSizeKb.load();
    return size ? *size : 0;
}

// Renames a full log to its backup and opens a new one in its place. -1
// when no file is open afterwards. A failed size read or rename is reported
// and the line goes to the file still open.
int RotateLogFile(int logSizeKb, const std::string& path, int& fd, const char* suffix) {
    if (logSizeKb <= 0) return 0;
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        std::fprintf(stderr, "pelmorix: fseek [%s] error, errno=%d.\n", path.c_str(), errno);
        return 0;
    }
    int64_t limit = 0;
    std::string backup;
    if (logSizeKb == kStampedBackup) {
        limit = kStampedLimit;
        backup = path + "." + GetCurSecTime() + suffix;
    } else {
        limit = static_cast<int64_t>(logSizeKb) * 1024;
        backup = path + "." + suffix;
    }
    if (st.st_size < limit) return 0;

    unlink(backup.c_str());
    close(fd);
    fd = -1;
    if (rename(path.c_str(), backup.c_str()) != 0)
        std::fprintf(stderr, "pelmorix: rename [%s]=>[%s] error, errno=%d.\n", path.c_str(), backup.c_str(),
                     errno);
    fd = OpenAppend(path);
    if (fd < 0) {
        std::fprintf(stderr, "pelmorix: open [%s] error, errno=%d.\n", path.c_str(), errno);
        return -1;
    }
    return 0;
}

void CloseDbgFileLocked() {
    if (g_dbgFd >= 0) close(g_dbgFd);
    g_dbgFd = -1;
}

// Appends one finished line to the trace when the filter passes.
int WriteDbgText(int level, int mask, std::string_view line) {
    const std::string& path = Env().DbgLogFile;
    if (path.empty() || LogPrgId() < 0) return 0;
    if (level > g_dbgLevel.load() || (mask & g_dbgMode.load()) == 0) return -1;

    std::lock_guard lock(g_dbgMutex);
    if (g_dbgFd < 0) {
        if (!EnvChecked()) return -1;
        g_dbgFd = OpenAppend(path);
        if (g_dbgFd < 0) {
            const int err = errno;
            std::fprintf(stderr, "open DbgFile error, name=[%s] errno=%d-%d\n", path.c_str(), err, err);
            return -1;
        }
    }
    if (RotateLogFile(CurrentLogSizeKb(), path, g_dbgFd, kBackupSuffix) != 0) return -1;
    if (!WriteAll(g_dbgFd, line)) {
        CloseDbgFileLocked();  // opened again for the next line
        return -1;
    }
    return 0;
}

std::string FormatLine(const char* head, const char* format, va_list args) {
    std::string text = LogFormat(format, args);
    if (text.size() >= kTextSize) text.resize(kTextSize - 1);
    std::string line(head);
    line += text;
    line += '\n';
    return line;
}

// Builds an error or letter header; errno is kept as found for the caller.
int BuildHead(char letter, int code, const char* sourcePath, int line) {
    const int err = errno;
    if (!EnvChecked()) return -1;
    int systemError = 0;
    if (code != -1) {
        SetLastCode(code);
        t_keptErrno = err;
        systemError = err;
    }
    const int pid = static_cast<int>(getpid());
    t_errPlace = std::string(1, letter) + BaseName(sourcePath) + "|" + std::to_string(line) + "|" +
                 std::to_string(LastCode());
    if (letter == 'E') {
        std::snprintf(t_errHead, sizeof t_errHead, "E %s|%d|%u|%s|%d|%d:%d:%d|", GetCurMTime(), LogPrgId(),
                      static_cast<unsigned>(pid), BaseName(sourcePath), line, LastCode(), t_keptErrno,
                      systemError);
    } else {
        std::snprintf(t_errHead, sizeof t_errHead, "%c %s|%d|%d|%s|%d|%d:%d:%d|", letter, GetCurMTime(),
                      LogPrgId(), pid, BaseName(sourcePath), line, LastCode(), t_keptErrno, systemError);
    }
    errno = err;
    return 0;
}

// The kept error log, opened again when the path names another file (a
// rotation by another program, a new directory) or none. -1 when closed.
int KeptSysLogFd(const std::string& path) {
    KeptSysLog& log = g_sysLog;
    if (log.fd >= 0 && (log.path != path || !NamesOpenFile(path, log.fd))) {
        close(log.fd);
        log.fd = -1;
    }
    if (log.fd < 0) {
        log.fd = OpenAppend(path);
        log.path = path;
        if (log.fd < 0) {
            const int err = errno;
            std::fprintf(stderr, "open LogFile error, name=[%s] errno=%d-%d\n", path.c_str(), err, err);
        }
    }
    return log.fd;
}

// Appends one line (and the note of repeats held back before it) to the
// shared error log. 0 also when the line is held back; -1 when not written.
int AppendSysLog(std::string_view key, const std::string& line, std::size_t headSize) {
    const std::string& path = Env().SysLogFile;
    std::lock_guard inProcess(g_sysLogMutex);
    const RepeatGate::Verdict verdict = g_sysLog.repeats.Pass(key, RepeatGate::Clock::now());
    if (!verdict.write) return 0;
    const int set = g_semSet.load();
    const bool locked = LogPrgId() != kPrgStart && set >= 0;
    if (locked && T_SemP_6(set, kLogSem) != 0) return -1;

    int result = -1;
    int& fd = g_sysLog.fd;
    if (KeptSysLogFd(path) >= 0 && RotateLogFile(CurrentLogSizeKb(), path, fd, kBackupSuffix) == 0) {
        const std::string text =
            verdict.held == 0 ? line : line.substr(0, headSize) + HeldNote(verdict.held) + "\n" + line;
        result = WriteAll(fd, text) ? 0 : -1;
    }
    if (locked) T_SemV_6(set, kLogSem);
    return result;
}

}  // namespace

bool NamesOpenFile(const std::string& path, int fd) {
    struct stat named{}, open{};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_ino == open.st_ino &&
           named.st_dev == open.st_dev;
}

void SetLogPrgId(int id) { g_prgId.store(id); }

int LogPrgId() { return g_prgId.load(); }

int SetErrHead(int code, const char* sourcePath, int line) { return BuildHead('E', code, sourcePath, line); }

int SetLogHead(char letter, int code, const char* sourcePath, int line) {
    return BuildHead(letter, code, sourcePath, line);
}

int SetDbgHead(const char* sourcePath, int line) {
    if (g_dbgLevel.load() == 0 || g_dbgMode.load() == 0) return -1;
    if (Env().DbgLogFile.empty() || LogPrgId() < 0) return -1;
    const int err = errno;
    std::snprintf(t_dbgHead, sizeof t_dbgHead, "I %s|%d|%u|%s|%d|", GetCurMTime(), LogPrgId(),
                  static_cast<unsigned>(getpid()), BaseName(sourcePath), line);
    errno = err;
    return 0;
}

int OpenNodeLog(const std::string& path) { return OpenAppend(path); }

int RotateNodeLog(const std::string& path, int& fd) {
    return RotateLogFile(CurrentLogSizeKb(), path, fd, kBackupSuffix);
}

int WriteSysLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = VWriteSysLog(format, args);
    va_end(args);
    return result;
}

int VWriteSysLog(const char* format, va_list args) {
    if (!EnvChecked()) {
        t_errHead[0] = '\0';
        return -1;
    }
    if (LogPrgId() < -10) {
        t_errHead[0] = '\0';
        return 0;
    }
    const std::string line = FormatLine(t_errHead, format, args);
    const std::size_t head = std::strlen(t_errHead);
    t_errHead[0] = '\0';

    const int result = AppendSysLog(t_errPlace + line.substr(head), line, head);
    if (result == 0) WriteDbgText(1, kDbgSysLogCopy, line);
    return result;
}

int WriteDbgLog(int level, int mask, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = VWriteDbgLog(level, mask, format, args);
    va_end(args);
    return result;
}

int VWriteDbgLog(int level, int mask, const char* format, va_list args) {
    if (Env().DbgLogFile.empty() || LogPrgId() < 0) {
        t_dbgHead[0] = '\0';
        return 0;
    }
    if (level > g_dbgLevel.load() || (mask & g_dbgMode.load()) == 0) {
        t_dbgHead[0] = '\0';
        return -1;
    }
    const std::string line = FormatLine(t_dbgHead, format, args);
    t_dbgHead[0] = '\0';
    return WriteDbgText(level, mask, line);
}

void SetDbgLevel(int level) { g_dbgLevel.store(level); }

void SetDbgMode(int mask) { g_dbgMode.store(mask); }

int DbgLevel() { return g_dbgLevel.load(); }

int DbgMode() { return g_dbgMode.load(); }

void SetLogAttachment(int semSet, const volatile int32_t* logSizeKb) {
    g_semSet.store(semSet);
    g_logSizeKb.store(logSizeKb);
}

void CloseLogFile() {
    std::lock_guard lock(g_dbgMutex);
    CloseDbgFileLocked();
}
