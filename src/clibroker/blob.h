// Blob: a JMS body held in memory up to 4096 bytes and in a file above that,
// so that large bodies are never held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kBlobMemorySize = 4096;

// A JMS body. Value holds the bytes themselves (Size up to 4096) or the path
// of the file that holds them (Size above 4096).
struct Blob {
    int32_t Size;       // total size, fixed when the Blob is set up
    int32_t ValueSize;  // bytes stored so far
    char Value[kBlobMemorySize];
};
static_assert(sizeof(Blob) == 4104);
static_assert(offsetof(Blob, Size) == 0 && offsetof(Blob, ValueSize) == 4 && offsetof(Blob, Value) == 8);

// Error codes of the Blob calls in the broker's error log.
inline constexpr int kBlobErrUnlink = 2120;
inline constexpr int kBlobErrOpen = 2121;   // open, or no file name
inline constexpr int kBlobErrWrite = 2122;  // write or close
inline constexpr int kBlobErrSeek = 2123;
inline constexpr int kBlobErrRead = 2124;
inline constexpr int kBlobErrBound = 2001;

// The local node's name, the first part of every Blob file name; set at
// start-up. Without it no Blob above 4096 bytes can be set up.
void Blob_SetNodeName(const char* nodeName);

// Sets up an empty Blob of total bytes. Above 4096 bytes a new file name in
// directory is made here; the first append creates the file. 0, or -1 when
// no file name can be made.
int Blob_Init(Blob* blob, int32_t total, const char* directory);
// Takes over an existing file: total = value size = its size; a file of up
// to 4096 bytes is read in, a larger one stays a file under its own name.
// 0, or -1 (the Blob is then cleared).
int Blob_InitFile(Blob* blob, const char* path);
// Appends n bytes: 0, or -1 when n < 1 or the total would be exceeded
// (nothing is then stored).
int Blob_AppendValue(Blob* blob, const void* data, int32_t n);
// Copies up to n bytes from offset: the count (0 at or past the end), or -1.
int Blob_ReadValue(const Blob* blob, int32_t offset, int32_t n, void* destination);
int32_t Blob_GetValueSize(const Blob* blob);
bool Blob_IsFile(const Blob* blob);
// Both Blobs then name the same file.
void Blob_Copy(Blob* destination, const Blob* source);
// Deletes a file Blob's file: 0, or -1 when that fails; a memory Blob: 0.
int Blob_Unlink(const Blob* blob);
// Zeroes the record; its file is not touched.
void Blob_Clear(Blob* blob);
