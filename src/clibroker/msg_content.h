// MsgContent: a thin-client message content, in memory or as a file that is
// streamed in or out piece by piece and never read into memory whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t kMsgContentMemory = 0;
inline constexpr int32_t kMsgContentFile = 1;

inline constexpr std::size_t kMsgContentNameSize = 512;
inline constexpr std::size_t kMsgContentPathSize = 256;

// Error codes of the MsgContent calls in the broker's error log.
inline constexpr int kContentErrName = 1;
inline constexpr int kContentErrBound = 3;
inline constexpr int kContentErrRead = 105;
inline constexpr int kContentErrWrite = 106;
inline constexpr int kContentErrSeek = 107;

// Process-local (it owns a buffer and a descriptor): the layout of this
// platform, never written to a file or a wire.
struct MsgContent {
    int32_t InUse = 0;
    int32_t Kind = kMsgContentMemory;
    std::unique_ptr<char[]> Data;        // memory: size + 1 bytes, zero-filled
    char Name[kMsgContentNameSize] = {};  // file: the name the caller gave
    char Path[kMsgContentPathSize] = {};  // file: its full path
    int32_t DeleteFlag = 0;               // 1: the broker made the file and removes it at free
    int Fd = -1;
    int64_t ValueSize = 0;                // bytes stored, or available
    int64_t FullSize = 0;
    std::vector<std::string> MadeDirectories;  // file: made for it, outermost first
};

// A complete memory content holding a copy of size bytes. 0 or -1.
int MsgContent_InitMemory(MsgContent* content, int64_t size, const void* data);
// An empty memory content of size bytes to be filled by appends. 0 or -1.
int MsgContent_InitEmpty(MsgContent* content, int64_t size);
// A new file under directory, announced as size bytes, to be filled by
// appends. With literal 0 the name is split first (quoted names, or the
// first of the blank-separated words). The name must stay inside the
// directory. 0; -1 for a name that is not valid or a file that cannot be
// made; -2 when the file exists already.
int MsgContent_InitRecvFile(MsgContent* content, int literal, const char* directory, const char* name,
                            int64_t size);
// An existing file under directory to be streamed out. With literal 0 the
// name is split into a source and a target, and the name field becomes the
// target in double quotes. 0; -1 for a source name that is not valid; -2 when
// the target is a full path or the file cannot be opened or sized.
int MsgContent_InitSendFile(MsgContent* content, int literal, const char* directory, const char* name);
// Appends n bytes: 0, or -1 when the full size would be exceeded or is 0.
int MsgContent_Append(MsgContent* content, const void* data, int64_t n);
// Copies up to n bytes from offset: the count (0 at or past the end), or -1.
int64_t MsgContent_ReadValue(MsgContent* content, int64_t offset, int64_t n, void* destination);
// The memory buffer, or for a file its name field, once complete; null before.
const char* MsgContent_GetData(const MsgContent* content);
// Files only. Clearing the flag hands the file on (a put gives it to the
// node): the content must be complete, and the file is closed. 0 or -1.
int MsgContent_SetDeleteFlag(MsgContent* content, int32_t flag);
// Closes the file, deletes it while the delete flag is set, frees a buffer
// and resets the record.
void MsgContent_Free(MsgContent* content);
