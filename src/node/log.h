// Error log (Pelmorix.sys, shared by every program of a node) and the debug
// trace of each kernel-side program.
//
// A failure is logged in two calls in one thread: a header call that records
// the code and the place, then a message call with a printf-style text. The
// kept header belongs to the calling thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <source_location>
#include <string>

// Program ids: also the program's slot in the kernel's program table.
inline constexpr int kPrgMonitor = 0;
inline constexpr int kPrgKernel = 1;
inline constexpr int kPrgSupervise = 2;
inline constexpr int kPrgStart = 3;      // zor, table name "zorinit"
inline constexpr int kPrgPsBroker = 4;
inline constexpr int kPrgStatus = 5;
inline constexpr int kPrgCliBroker = -1; // client broker and Java adapter
inline constexpr int kPrgApplication = -100;

// Trace bits of the node access layer, on in every program that traces,
// beside the program's own (kernel/kernel_trace.h, monitor/moni_trace.h,
// psbroker/broker_trace.h, supervise/agent_trace.h, api/api_log.h).
inline constexpr int kDbgAttach = 0x1;             // attaching to the node's objects
inline constexpr int kDbgDisk = 0x100;             // free disk space
inline constexpr int kDbgBqsWake = 0x1000000;      // wake-ups of buffer-queue readers
inline constexpr int kDbgSndQMatch = 0x1000000;    // send-queue names matched for APISec
inline constexpr int kDbgSysLogCopy = 0x2000000;   // the copy of each error-log line
// Every bit: the mask a program traces with until it has read the node's
// DebugMode, and the one an attach with tracing switched on takes.
inline constexpr int kDbgAll = 0x3000fff;

// Set before CheckEnv. A program that sets none counts as -1: it writes the
// error log and keeps no trace.
void SetLogPrgId(int id);
int LogPrgId();

// Header calls: code -1 keeps the previous LastCode and errno and prints the
// system error as 0; any other code becomes LastCode and takes errno now.
// -1 (and no header) before CheckEnv has succeeded; errno is left as found.
int SetErrHead(int code, const char* sourcePath, int line);             // "E ..."
int SetLogHead(char letter, int code, const char* sourcePath, int line);  // 'I', 'W', 'F'
// The trace header; -1 while the level or the mask is 0 or the program keeps
// no trace, so a caller can skip formatting what would not be written.
int SetDbgHead(const char* sourcePath, int line);

// Every %s and %c argument of the two writers is written escaped (LogSafe):
// an argument may be a peer's text, and a log line stays one line.
//
// One error-log line: the kept header, the text and a newline, appended in
// one write under SEM member 5 when attached (the start command, id 3, and
// unattached processes write without it); a copy goes to the trace at level
// 1, mask kDbgSysLogCopy. 0, or -1 when nothing was written. Program ids
// below -10 write nothing (0).
int WriteSysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One trace line when level <= DbgLevel and mask & DbgMode; 0 when written
// or the program keeps no trace, else -1.
int WriteDbgLog(int level, int mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The same for a caller that formats on behalf of its own callers.
int VWriteSysLog(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int VWriteDbgLog(int level, int mask, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

void SetDbgLevel(int level);
void SetDbgMode(int mask);
int DbgLevel();
int DbgMode();

// Told by the attach code: the set index of SEM, whose member 5 guards the
// error log, once attached (-1 when detached), and where LogSize (kilobytes,
// in KrnlCtrl) lies while the kernel segment is mapped (null when not). Both
// files are rotated by that size only while it is known.
void SetLogAttachment(int semSet, const volatile int32_t* logSizeKb);

// Closes the trace; the next trace line opens it again.
void CloseLogFile();

// For a log with a writer of its own (the packet log): opens it for
// appending as the error log is opened (-1 on failure), and rotates it by
// LogSize as the error log is rotated (-1 when no file is open afterwards;
// `fd` then is -1).
int OpenNodeLog(const std::string& path);
int RotateNodeLog(const std::string& path, int& fd);

// Whether path still leads to the open file fd: a log kept open is opened
// again once another program's rotation renamed it.
bool NamesOpenFile(const std::string& path, int fd);

// Header calls with the caller's place filled in:
//   ErrHere(1104); WriteSysLog("T_SemP error set=%d", set);
//   if (DbgHere()) WriteDbgLog(4, kDbgDisk, "free %u", kb);
inline int ErrHere(int code, std::source_location where = std::source_location::current()) {
    return SetErrHead(code, where.file_name(), static_cast<int>(where.line()));
}
inline int LogHere(char letter, int code, std::source_location where = std::source_location::current()) {
    return SetLogHead(letter, code, where.file_name(), static_cast<int>(where.line()));
}
inline bool DbgHere(std::source_location where = std::source_location::current()) {
    return SetDbgHead(where.file_name(), static_cast<int>(where.line())) == 0;
}
