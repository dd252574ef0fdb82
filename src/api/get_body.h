// Undoing what a sender's API did to a message body: decryption and
// decompression of a buffer message into a new content buffer, and of a
// received file in place in the receive-files directory.
#pragma once

#include "api/tx_marks.h"
#include "api/zorapi.h"

// Processing marks in ReportType of a message held in an open transaction.
inline constexpr int32_t kMarkExitDone = 0x10000000;
inline constexpr int32_t kMarkDecrypted = 0x20000000;
inline constexpr int32_t kMarkDecompressed = 0x40000000;

// A buffer or event message of info->MsgLen bytes at *content (the login's
// content buffer): decrypted under the queue name when CryptFlag is 1, then
// uncompressed when CompressFlag is 1, into a new content buffer that
// replaces the login's and *content; info->MsgLen follows. 0, or -1 with the
// error set (9, 11, 15).
int RestoreBufferBody(ZOR_ID* id, ZORMSG_INFO* info, char** content);

// A file message whose content names the received file: the name must pass
// the receive-files rule (a "\" in it becomes "/", in content too), the file
// must be readable, and it is decrypted and uncompressed in place unless the
// marks say that was done; inside a transaction each step done is marked on
// the stored message (marks), outside one the file as it came is kept until
// the message is taken (file_keep.h). 0, or -1 with the error set (36, 108,
// 106, 9, 11).
int RestoreFileBody(ZOR_ID* id, const ZORMSG_INFO* info, char* content, const TxMarkTarget& marks = {});

// The body of a delivered message restored by its type: a file message as
// RestoreFileBody, a buffer or event message as RestoreBufferBody; another
// type is 23. 0, or -1 with the error set.
int RestoreBody(ZOR_ID* id, ZORMSG_INFO* info, char** content, const TxMarkTarget& marks = {});
