/*
 * Formats and writes the broker's error entries and trace lines, to one log per task thread and
 * one error log shared by the whole process. An entry takes two calls in the same thread: the
 * first stores the source position in thread-local or task state, the second formats the text and
 * writes it with that position. CliLog_Init must run before CliLog_OpenTask, which binds a task
 * context to the calling thread; a thread without one writes only to the shared error log. Both
 * logs pass through the same rotation and the same gate against repeated lines.
 */
#include "clibroker/clilog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "clibroker/cipc.h"
#include "node/env.h"
#include "node/log.h"
#include "node/log_repeat.h"
#include "node/log_text.h"
#include "public/timetext.h"

namespace {

// The entry being written by this thread: each thread writes whole entries
// of its own.
struct ErrorEntry {
    int Code = 0;
    int OsCode = 0;
    int Errno = 0;
    int SysError = 0;
    char SrcFile[kCliPathSize] = {};
    int SrcLine = 0;
};

std::mutex g_pathLock;
std::string g_errLogPath;
// Points into memory the caller handed to CliLog_Init, so that memory must outlive the logging of
// all tasks.
CliLogArea* g_area = nullptr;
int g_taskCount = 0;
thread_local ErrorEntry t_entry;
thread_local TaskLogContext* t_task = nullptr;
thread_local RepeatGate t_taskRepeats;  // each task writes its own log

// The broker's error log stays open, so a broker out of descriptors still
// logs why; its size is bounded as the task logs are.
std::mutex g_errLogLock;
std::FILE* g_errLog = nullptr;
std::string g_errLogOpenPath;
// Comes from whichever task opened its log last; while it is 0 the error log is not rotated.
int g_errLogLimitKb = 0;
RepeatGate g_errRepeats;

// Cuts text that does not fit, so a 256-byte buffer keeps at most 255 bytes and its terminator. A
// size of 0 would wrap around in the subtraction, so size must be at least 1.
void CopyText(char* out, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The source name from its last separator on, the separator kept.
std::string_view SourceName(const char* path) {
    // "src/clibroker/clilog.cpp" gives "/clilog.cpp"; a path without a separator comes back whole,
    // and a null path gives an empty name.
    std::string_view name = path ? path : "";
    const std::size_t at = name.find_last_of("/\\");
    return at == std::string_view::npos ? name : name.substr(at);
}

std::string ErrLogPath() {
    const std::lock_guard lock(g_pathLock);
    return g_errLogPath;
}

unsigned ThreadId() { return static_cast<unsigned>(gettid()); }

// Append mode puts each write at the end of the file, and "e" closes the descriptor on exec so
// child programs do not inherit it.
std::FILE* OpenLog(const char* path) { return std::fopen(path, "a+e"); }

// Moves a log to its backup once it reached its size limit.
void RotateWhenDue(std::FILE*& file, const char* path, int sizeLimitKb) {
    if (sizeLimitKb <= 0 || !file) return;
    if (std::fseek(file, 0, SEEK_END) != 0) return;
    const long size = std::ftell(file);
    long limit = 0;
    std::string backup = path;
    if (sizeLimitKb == kCliLogSize100M) {
        limit = 104857600L;
        backup = backup + "." + GetCurSecTime() + "bak";
    } else {
        // Widened before multiplying: 3000000 KB is 3072000000 bytes, too many for a 32-bit int. A
        // limit of 10 gives 10240 bytes, so a file of 10239 stays and one of 10240 is moved.
        limit = static_cast<long>(sizeLimitKb) * 1024L;
        backup += ".bak";
    }
    if (size < limit) return;
    std::remove(backup.c_str());
    std::fclose(file);
    // Cleared first, so that a failed reopen leaves null, which the writers test before printing.
    // If the rename fails, the reopen finds the old file again and appending goes on there.
    file = nullptr;
    if (std::rename(path, backup.c_str()) != 0)
        std::fprintf(stderr, "pelmorix: rename [%s]=>[%s] error, errno=%d.\n", path, backup.c_str(), errno);
    file = OpenLog(path);
    if (!file) std::fprintf(stderr, "pelmorix: open [%s] error, errno=%d.\n", path, errno);
}

void RotateWhenDue(TaskLogContext& task) { RotateWhenDue(task.File, task.LogPath, task.SizeLimitKb); }

// Writes a line unless it repeats the one before too often; a note of the
// repeats held back goes first.
void WriteGated(std::FILE* file, RepeatGate& repeats, std::string_view key, const std::string& prefix,
                const std::string& text) {
    const RepeatGate::Verdict verdict = repeats.Pass(key, RepeatGate::Clock::now());
    if (!verdict.write) return;
    if (verdict.held != 0) std::fprintf(file, "%s%s\n", prefix.c_str(), HeldNote(verdict.held).c_str());
    std::fprintf(file, "%s%s\n", prefix.c_str(), text.c_str());
    std::fflush(file);
}

// Every line, errors included, keeps the task log within its size.
void WriteTaskLine(TaskLogContext& task, char letter, const std::string& text) {
    RotateWhenDue(task);
    if (!task.File) return;
    char prefix[kCliPathSize + 96];
    std::snprintf(prefix, sizeof prefix, "%c:[%s]:[%u-th%x][%s,%d]:", letter, GetCurMTime(),
                  static_cast<unsigned>(getpid()), ThreadId(), task.SrcFile, task.SrcLine);
    // The key leaves out time and thread, which would make every line look new; the letter keeps a
    // trace and an error with the same text apart.
    const std::string key = std::string(1, letter) + task.SrcFile + ":" + std::to_string(task.SrcLine) + ":" + text;
    WriteGated(task.File, t_taskRepeats, key, prefix, text);
}

}  // namespace

void CliErrLog_Name(const char* path) {
    const std::lock_guard lock(g_pathLock);
    g_errLogPath = path ? path : "";
}

int CliLog_Init(void* part, int taskCount, int debugLevel, int debugMode) {
    if (!part || taskCount < 0 || taskCount > kCliMaxTasks) return -1;
    auto* area = static_cast<CliLogArea*>(part);
    // Also sets every File to null, which CliLog_OpenTask relies on when it decides whether an
    // older log must be closed. Running this while tasks have logs open would lose their streams.
    std::memset(area, 0, sizeof(CliLogArea));
    area->DebugLevel = debugLevel;
    area->DebugMode = debugMode;
    g_area = area;
    g_taskCount = taskCount;
    return 0;
}

int CliLog_OpenTask(int taskId, pid_t threadId, int debugLevel, int debugMode, int sizeLimitKb) {
    if (!g_area || taskId < 0 || taskId >= g_taskCount) return -1;
    TaskLogContext& task = g_area->Tasks[taskId];
    const std::string dir = EnvChecked() ? Env().LogDir : std::string(".");
    const std::string path = JoinPath(dir, "KeshCliBroker.log" + std::to_string(taskId));
    // LogPath must hold the whole path, because rotation renames and reopens by it; a cut path
    // would name another file.
    if (path.size() >= kCliPathSize) return -1;
    std::FILE* file = OpenLog(path.c_str());
    if (!file) return -1;
    // The old log is closed only once the new one is open, so a failed call leaves the earlier
    // binding working.
    if (task.File) std::fclose(task.File);
    CopyText(task.LogPath, sizeof task.LogPath, path);
    task.File = file;
    task.ThreadId = threadId;
    task.Level = debugLevel;
    task.Mask = debugMode;
    task.SizeLimitKb = sizeLimitKb;
    t_task = &task;
    {
        const std::lock_guard lock(g_errLogLock);
        g_errLogLimitKb = sizeLimitKb;
    }
    return 0;
}

void CliLog_CloseTask() {
    if (!t_task) return;
    if (t_task->File) std::fclose(t_task->File);
    t_task->File = nullptr;
    // Unbound, the thread's later traces return at once, while CliErrLog still reaches the shared
    // error log.
    t_task = nullptr;
}

void CliLog_Refresh() {
    if (!t_task || !g_area) return;
    t_task->Level = g_area->DebugLevel;
    t_task->Mask = g_area->DebugMode;
}

bool CliDbgPos(const char* sourceFile, int line) {
    if (!t_task) return false;
    CopyText(t_task->SrcFile, sizeof t_task->SrcFile, SourceName(sourceFile));
    t_task->SrcLine = line;
    return t_task->File != nullptr;
}

void CliDbgLog(int level, int mask, const char* format, ...) {
    if (!t_task || !t_task->File) return;
    // At level 3 with mask 0x4, a call with level 3 and mask 0x6 is written; level 4 or mask 0x2
    // is dropped, and so is a call whose mask is 0.
    if (level > t_task->Level || (mask & t_task->Mask) == 0) return;
    va_list args;
    va_start(args, format);
    const std::string text = LogFormat(format, args);
    va_end(args);
    WriteTaskLine(*t_task, 'I', text);
}

void CliErrPos(int code, const char* sourceFile, int line) {
    // Taken before any other call can change it, and put back at the end so the caller and the
    // following CliErrLog still see the same value.
    const int error = errno;
    t_entry.Code = code;
    t_entry.OsCode = cipc_lastcode();
    t_entry.Errno = error;
    t_entry.SysError = error;
    CopyText(t_entry.SrcFile, sizeof t_entry.SrcFile, SourceName(sourceFile));
    t_entry.SrcLine = line;
    // WriteTaskLine takes its position from the task context, so the error's place is copied there
    // for the "E" line.
    if (t_task) {
        CopyText(t_task->SrcFile, sizeof t_task->SrcFile, t_entry.SrcFile);
        t_task->SrcLine = line;
    }
    errno = error;
}

void CliErrLog(const char* format, ...) {
    const int error = errno;
    va_list args;
    va_start(args, format);
    const std::string text = LogFormat(format, args);
    va_end(args);
    if (t_task) WriteTaskLine(*t_task, 'E', text);
    // The path is copied out and its lock released before g_errLogLock is taken, so the two locks
    // are never held together.
    const std::string path = ErrLogPath();
    if (!path.empty()) {
        const std::lock_guard lock(g_errLogLock);
        // Reopens when CliErrLog_Name has set another path, or when the path no longer names the
        // open file, as after it was moved or deleted from outside.
        if (g_errLog && (g_errLogOpenPath != path || !NamesOpenFile(path, fileno(g_errLog)))) {
            std::fclose(g_errLog);
            g_errLog = nullptr;
        }
        if (!g_errLog) {
            g_errLog = OpenLog(path.c_str());
            g_errLogOpenPath = path;
        }
        RotateWhenDue(g_errLog, g_errLogOpenPath.c_str(), g_errLogLimitKb);
        // Tested again because both the open and the rotation can leave no stream; the next entry
        // then tries to open it anew.
        if (g_errLog) {
            char prefix[kCliPathSize + 128];
            std::snprintf(prefix, sizeof prefix, "E:[%s]:[%u-th%x][%s:%d]:[%d, %d, %d, %d]:", GetCurMTime(),
                          static_cast<unsigned>(getpid()), ThreadId(), t_entry.SrcFile, t_entry.SrcLine,
                          t_entry.Code, t_entry.OsCode, t_entry.Errno, t_entry.SysError);
            const std::string key = std::string(t_entry.SrcFile) + ":" + std::to_string(t_entry.SrcLine) + ":" +
                                    std::to_string(t_entry.Code) + ":" + text;
            WriteGated(g_errLog, g_errRepeats, key, prefix, text);
        }
    }
    errno = error;
}
