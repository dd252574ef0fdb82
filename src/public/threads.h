// Thread-slot table: a fixed table of the process's worker threads, each
// with an error word and two text areas.
//
// Handles are opaque non-zero numbers, never reused; a handle is checked on
// every use, and a stale or unknown one is refused with -1. A handle stays
// open until a wait or a stop has joined its thread; closing it also frees
// the slot the thread still holds.
//
// Linux cannot kill one thread of a process safely, so zor_StopThread asks
// the thread to stop (deferred cancellation: it acts at the thread's next
// cancellation point -- a blocking read, a wait, a sleep -- and unwinds its
// stack, running destructors), then joins it. A thread that reaches no
// cancellation point within kStopThreadWaitSeconds is reported with -7; the
// request stays pending and the handle open, so a later wait still reaps it.
// Thread routines must therefore not swallow the unwinding with catch (...)
// without rethrowing. Any thread may stop another; none can stop itself.
//
// The calls guard the table themselves. Callers only read g_ThCtrl, except
// that a thread may write its own slot's error word and text areas.
#pragma once

#include <cstdint>

// A thread handle is an opaque non-zero number; 0 is the null handle.
using ZorThreadHandle = intptr_t;
using ZorThreadRoutine = unsigned int (*)(void* parameter);

struct ZorThreadCreate {
    void* lpSecurity;                 // kept for callers; unused here
    ZorThreadRoutine lpStartAddress;
    void* lpParameter;
};

inline constexpr int kThreadTextSize = 4096;
inline constexpr int kStopThreadWaitSeconds = 2;

struct ZorThreadSlot {
    ZorThreadHandle hThread;
    int32_t ThreadId;                 // -1: free slot
    int32_t ErrNo;
    char Text1[kThreadTextSize];
    char Text2[kThreadTextSize];
};

// Error codes kept in ZorThreadCtrl::ErrCode.
inline constexpr int kThrBadArg = -1;
inline constexpr int kThrNoMemory = -2;
inline constexpr int kThrNoId = -3;
inline constexpr int kThrNoSlot = -4;
inline constexpr int kThrNoFreeSlot = -5;
inline constexpr int kThrCreate = -6;
inline constexpr int kThrTerminate = -7;

struct ZorThreadCtrl {
    int32_t SlotNum;
    int32_t UsedNum;
    int32_t SysErr;
    int32_t ErrCode;
    ZorThreadSlot* Table;
};

extern "C" {

// Exported data: the library binds only its functions to itself, so a
// program's copy of the record and the library's are one.
extern ZorThreadCtrl g_ThCtrl;

// Allocates n free slots; refused while a slot of the old table is in use.
int zor_InitThread(int n);
int zor_GetThreadId(void);
int zor_GetThreadSeq(void);
int zor_ClearCurrentThread(void);
int zor_ClrearThread(void);
// Starts a thread in the first free slot; returns the slot index, whose
// hThread is the thread's handle.
int zor_CreateThread(const ZorThreadCreate* create);
int zor_StopThread(ZorThreadHandle handle);
// Waits for every thread whose handle is still open (also those that already
// left their slots), closes the handles and frees the slots they held.
int zor_WaitForAllThreadStop(void);
int zor_WaitForSingleThreadStop(ZorThreadHandle handle);
int zor_GetThreadErr(void);

}  // extern "C"
