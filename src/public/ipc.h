// Named shared memory, mutex sets and event sets of a node.
//
// Objects are named from the node key and live while any process holds a
// handle to them; no call removes an object by name. A key path whose object
// names would not fit (255 characters, or the system's limit once mapped) is
// refused with -1, never cut. The process-local tables
// (3 mutex sets, 10 segments, one event set) are not locked: a process opens
// and closes objects from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the layer. -2 and -3 (security descriptor, DACL) cannot
// happen here and are kept for the callers' tables.
inline constexpr int kIpcBadArg = -1;
inline constexpr int kIpcSecDesc = -2;
inline constexpr int kIpcSecDacl = -3;
inline constexpr int kIpcCreateFailed = -4;
inline constexpr int kIpcOpenFailed = -5;
inline constexpr int kIpcExists = -6;
inline constexpr int kIpcLockFailed = -7;
inline constexpr int kIpcMapFailed = -8;
inline constexpr int kIpcTableFull = -9;
inline constexpr int kIpcEventOpen = -19;
inline constexpr int kIpcEventWait = -23;
inline constexpr int kIpcEventCount = -29;

// Access values of T_ShmOpen_6.
inline constexpr int kShmReadWrite = 6;
inline constexpr int kShmReadOnly = 4;

inline constexpr int kMaxSemSets = 3;
inline constexpr int kMaxSemMembers = 10;
inline constexpr int kMaxSegments = 10;
inline constexpr int kMaxEvents = 2000;
inline constexpr int kDefaultEventCount = 10;

// T_ShmCreat_6 and T_ShmOpen_6 return a mapped address or a negative code
// carried in the pointer; this tells them apart.
inline int ShmResultCode(const void* result) {
    const auto value = reinterpret_cast<intptr_t>(result);
    return value < 0 ? static_cast<int>(value) : 0;
}

// T_Mutex_SemP_6 wait flags: 1 waits without limit, 0 polls, and a value of
// 2 or more waits at most that many milliseconds (readers with a deadline).
inline constexpr int kEventWaitForever = 1;
inline constexpr int kEventPoll = 0;

extern "C" {

int T_IPCInit_6(void);
// One routine under three names; objects vanish with their last handle.
int T_IPCClear_6(void);
int T_ShmDelete_6(void);
int T_Mutex_Init_6(void);

int T_SemCreat_6(const char* keyPath, int idChar, int memberCount);
int T_SemOpen_6(const char* keyPath, int idChar, int memberCount);
int T_SemDelete_6(int set);
int T_SemClose_6(int set);
int T_SemP_6(int set, int member);
int T_SemV_6(int set, int member);

void* T_ShmCreat_6(const char* keyPath, int idChar, size_t size);
void* T_ShmOpen_6(const char* keyPath, int idChar, int ignored, int access);
int T_ShmClose_6(void* address);

// Sets the event-set size to n + 10 for later create and open calls; -29
// when that exceeds 2000 and -1 for a negative n (the size is kept).
int T_Mutex_SetCount_6(int n);
int T_Mutex_Create_6(const char* baseName);
int T_Mutex_Open_6(const char* baseName);
int T_Mutex_Delete_6(void);
int T_Mutex_Close_6(void);
int T_Mutex_SemP_6(int member, int waitFlag);
int T_Mutex_SemV_6(int member);
// Sets count members at once, as a writer answering several readers in one
// pass does. Their sleepers' wake-ups are made on a thread of the process's
// own when there are several, or when that thread is awake anyway: the
// caller does not wait for them. 0, or -23 when a member could not be set or
// a sleeper woken (a failed wake-up made on that thread is told by the next
// call). From one thread of the process at a time.
int T_Mutex_SemVMany_6(const int32_t* members, int count);

}  // extern "C"
