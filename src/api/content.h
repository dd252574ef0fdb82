// The login's content buffer: the message of its last get, owned by the
// library and named by the msgContentBuf handle of the ZOR_ID.
#pragma once

#include <cstddef>

#include "api/zorapi.h"

// Frees the previous buffer and makes a new zeroed one of size bytes (a
// zero byte always follows them); its address, or null when memory runs
// out (the login then has no buffer).
char* NewMsgContent(ZOR_ID* id, std::size_t size);
// The login's buffer and its size; null when it has none.
char* MsgContent(const ZOR_ID* id, std::size_t* size = nullptr);
void FreeMsgContent(ZOR_ID* id);
// The buffer holds a delivered message of length bytes: MsgContent's size
// is that length from now on.
void SetDeliveredLength(ZOR_ID* id, std::size_t length);
// Frees every block a login owns (content, subscription, JMS properties)
// and clears its handles.
void FreeLoginBlocks(ZOR_ID* id);
