// The node's calls into the runtime library's named objects. A failure
// leaves its reason in LastCode (node/env.h).
#pragma once

#include <cstddef>

// The last-error number recorded for a result code of the runtime library's
// IPC calls: -2, -3 give -1; -4 1101; -5 1103; -6 1102; -7 1104; -8 1105;
// -9 2; every other code (bad argument, event-set failures) 0.
int MapIpcErr(int code);

// Each calls the matching T_*_6 call. A negative result sets LastCode to
// MapIpcErr of it and returns -1 (null for Zor_ShmOpen); otherwise the
// call's result: 0, a set index or the mapped address.
int Zor_IPCInit();
int Zor_SemOpen(const char* keyPath, char idChar, int members);
int Zor_SemClose(int set);
int Zor_SemP(int set, int member);  // waits without limit
int Zor_SemV(int set, int member);
void* Zor_ShmOpen(const char* keyPath, char idChar, int access);  // kShmReadWrite, kShmReadOnly
int Zor_ShmClose(void* address);
// The start command's creators: a new zero-filled segment of size bytes, a
// new mutex set. An object of that name that is alive already is refused
// (LastCode 1102).
void* Zor_ShmCreat(const char* keyPath, char idChar, std::size_t size);
int Zor_SemCreat(const char* keyPath, char idChar, int members);
