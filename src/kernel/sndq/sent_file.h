// The files of the file messages this kernel is sending: where the reading
// of each stands, and what is read ahead of it (read_ahead.h).
//
// The position lives here, not in the descriptor's offset, so that every
// read is one positioned read (or none, when read ahead) instead of a seek
// and a read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>

#include "kernel/sndq/read_ahead.h"

struct SentFile {
    std::int32_t fileFp = -1;  // the message's MsgDes::FileFp
    int fd = -1;               // its descriptor in this process
    std::int64_t at = 0;       // where the next read starts
    std::unique_ptr<FileReadAhead> ahead;
};

// Files from this size on are read ahead.
inline constexpr std::int64_t kReadAheadFrom = std::int64_t{2} * FileReadAhead::kPieceSize;

// Starts reading a message's file (fd, size bytes, kept as fileFp) from its
// start, replacing any reading left from the same descriptor row, and
// dropping readings of files closed since.
void StartSentFile(int sndQIdx, int msgIdx, std::int32_t fileFp, int fd, std::int64_t size);
// The reading of the message's file, or null when its file (fileFp) is not
// the one being read.
SentFile* FindSentFile(int sndQIdx, int msgIdx, std::int32_t fileFp);
// Reads out.size() bytes at file.at, fewer only at the end of the file or on
// an error, and moves file.at past them. The bytes read.
ssize_t ReadSentFile(SentFile& file, std::span<char> out);
// The message's reading ends (before its file is closed).
void EndSentFile(int sndQIdx, int msgIdx);
