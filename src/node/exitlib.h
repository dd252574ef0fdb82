// The exit library "channelexit": an optional shared library a site provides
// to transform data at three points (message exit, data exit on node lines,
// security exit when a node line opens). On Linux it is libchannelexit.so,
// looked up in $ZORHOMEDIR/lib and then on the loader's path, never in the
// current directory.
#pragma once

#include "node/err_codes.h"

// Entry points, C calling convention.
// MsgExitProc: side (0 put, 1 get), key text (queue name), type (0 buffer,
//   1 file), input, input length, output, output length (in: capacity, out:
//   bytes written), result flag.
// DataExitProc: direction (0 sending, 1 receiving), node name, data, length,
//   output, output length, status.
// SecExitProc: round, node name, input, input length, output, output length,
//   status (1 done, 2 go on, 3 go on and last data, 0 failure).
// A result below 1 is a failure of the exit.
extern "C" {
using MsgExitProcFn = int (*)(int side, const char* key, int type, const char* input, int inLen,
                              char* output, int* outLen, int* flag);
using DataExitProcFn = int (*)(int direction, const char* node, const char* data, int len,
                               char* output, int* outLen, int* status);
using SecExitProcFn = int (*)(int round, const char* node, const char* input, int inLen,
                              char* output, int* outLen, int* status);
}

// The library handle and its three entry points (one per user).
struct ExitProc {
    void* dll = nullptr;
    MsgExitProcFn MsgExitProc = nullptr;
    DataExitProcFn DataExitProc = nullptr;
    SecExitProcFn SecExitProc = nullptr;
};

inline constexpr const char* kExitLibName = "libchannelexit.so";

// Loads the library and its three entry points; 1 when loaded (also when the
// record already holds it), 0 on any failure, logged with 2000: "In
// InitExitProc: exitProc=NULL", "In InitExitProc: get dll error, dllname=%s",
// "In InitExitProc: get proc error, procname=%s" (nothing stays loaded then).
int InitExitProc(ExitProc* exitProc);

// Clears the entry points and frees the library; 1, or 0 for no record.
int FreeExitProc(ExitProc* exitProc);
