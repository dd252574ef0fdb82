// The client broker's logs: the process error log KeshCliBroker.sys (opened
// for each entry, never rotated) and one trace log per task,
// "KeshCliBroker.log<task id>" in ZORLOGDIR, rotated by size.
//
// An entry is two calls in one thread, a position and then the text:
//   CliErrHere(2121); CliErrLog("Blob: c_fopen(%s) failed", path);
//   if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "Blob name %s", name);
// Every %s and %c argument is written escaped (LogSafe): it may be a
// client's text, and an entry stays one line. A failed log write is dropped; only rotation failures are reported, on
// standard error.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <source_location>

// Trace masks in use.
inline constexpr int kCliDbgTask = 0x1;       // tasks, listen permission, framing
inline constexpr int kCliDbgConnection = 0x2; // connection failures and closes
inline constexpr int kCliDbgBlob = 0x4;       // Blobs and session agents
inline constexpr int kCliDbgRequest = 0x10;   // per-request results, session client calls
inline constexpr int kCliDbgMain = 0x20;      // the main task

inline constexpr int kCliDefaultDebugLevel = 3;
inline constexpr int kCliDefaultDebugMode = 0x03000fff;
// The task count of the broker is at most this.
inline constexpr int kCliMaxTasks = 10;
// A log size limit that means 100 MB and time-stamped backups.
inline constexpr int32_t kCliLogSize100M = 111111111;

inline constexpr std::size_t kCliPathSize = 256;

// One task's trace context. Process-local parts (the open file) make this a
// record of this platform's layout, not a fixed one.
struct TaskLogContext {
    char SrcFile[kCliPathSize];
    int32_t SrcLine;
    std::FILE* File;
    char LogPath[kCliPathSize];
    int32_t Level;
    int32_t Mask;
    int32_t SizeLimitKb;
    pid_t ThreadId;
};

// The shared words every task copies at each cycle, then the task contexts.
struct CliLogArea {
    int32_t DebugLevel;
    int32_t DebugMode;
    TaskLogContext Tasks[kCliMaxTasks];
};

// Names KeshCliBroker.sys; the file is opened for each entry.
void CliErrLog_Name(const char* path);

// Sets up the area at part (sizeof(CliLogArea) bytes): the shared words and
// taskCount empty contexts. 0, or -1 for a null part or a bad count.
int CliLog_Init(void* part, int taskCount, int debugLevel, int debugMode);
// Binds task taskId's context to the calling thread and opens its log "a+".
// 0, or -1 when the id is out of range or the log cannot be opened.
int CliLog_OpenTask(int taskId, pid_t threadId, int debugLevel, int debugMode, int sizeLimitKb);
// Closes the calling thread's task log and unbinds it.
void CliLog_CloseTask();
// The calling task takes the shared DebugLevel and DebugMode.
void CliLog_Refresh();

// Trace position: rotates the task log when it is due. False when the
// calling thread has no task log (its traces go nowhere).
bool CliDbgPos(const char* sourceFile, int line);
// Written when level <= the task's level and mask shares a bit with its mask.
void CliDbgLog(int level, int mask, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Error position: the code, the OS layer's last code, errno and the source
// position of the entry that follows.
void CliErrPos(int code, const char* sourceFile, int line);
// Appends the entry to the task log (when the thread has one) and to
// KeshCliBroker.sys.
void CliErrLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline bool CliDbgHere(std::source_location where = std::source_location::current()) {
    return CliDbgPos(where.file_name(), static_cast<int>(where.line()));
}
inline void CliErrHere(int code, std::source_location where = std::source_location::current()) {
    CliErrPos(code, where.file_name(), static_cast<int>(where.line()));
}
