// Binding of the compression library "zorgz" (libzorgz.so), loaded by name
// at the first call that needs it and kept loaded for the process's life;
// threads share it.
#pragma once

#include "zorgz/zorgz.h"

inline constexpr const char* kZorGzLibName = "libzorgz.so";

// The library handle and its four entry points.
struct CompressProc {
    void* dll = nullptr;
    GzBufferProc gzCompress = nullptr;
    GzBufferProc gzUnCompress = nullptr;
    GzFileProc gzFileCompress = nullptr;
    GzFileProc gzFileUnCompress = nullptr;
};

// Loads the library (from $ZORHOMEDIR/lib first, then the loader's path) and
// resolves all four names. 0, or -1 logged with 2000 ("In InitExitProc: get
// dll error, dllname=%s", "In InitCompressProc: get proc error,
// procname=%s"), nothing left loaded.
int InitCompressProc(CompressProc* proc, const char* fileName = kZorGzLibName);
// Forgets the entries and frees the library.
void FreeCompressProc(CompressProc* proc);

// Compresses srcLen bytes into dst, whose capacity *dstLen gives; 0 with
// *dstLen the compressed length, 1 when it did not fit (send the data as it
// is), -1 on any other failure.
int ZORCompPkt(const char* src, int srcLen, char* dst, int* dstLen);
// Uncompresses into dst of capacity *dstLen; the library's result (0 with
// *dstLen the length), -1 when the library cannot be loaded.
int ZORDeCompPkt(const char* src, int srcLen, char* dst, int* dstLen);
// Compresses the file at path into path + ".Z": 0 done, > 0 not smaller
// (no output left), -100 when path + ".Z" exists (nothing done), other
// negatives failure (no output left).
int ZORCompFile(const char* path);
// Uncompresses the received file name (relative to ZORRCVFILESDIR) in
// place, through name + ".Z": the library's result; a negative result
// leaves the compressed file as it was. -1 for a name the receive-files
// rule refuses.
int ZORDeCompFile(const char* name);
