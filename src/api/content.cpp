/*
 * Keeps a login's blocks behind handles in its ZOR_ID, msgContentBuf being the one for content;
 * freeing a block also zeroes its field, which then means no buffer.
 */
#include "api/content.h"

#include "api/handles.h"

char* NewMsgContent(ZOR_ID* id, std::size_t size) {
    // The old block goes first, so pointers into it end here even when the new allocation fails.
    FreeMsgContent(id);
    HandleBlock block;
    id->msgContentBuf = NewHandle(HandleKind::Content, size, &block);
    return id->msgContentBuf != 0 ? block.data : nullptr;
}

char* MsgContent(const ZOR_ID* id, std::size_t* size) {
    const HandleBlock block = LookupHandle(id->msgContentBuf, HandleKind::Content);
    if (size != nullptr) *size = block.size;
    return block.data;
}

void SetDeliveredLength(ZOR_ID* id, std::size_t length) {
    TrimHandle(id->msgContentBuf, HandleKind::Content, length);
}

void FreeMsgContent(ZOR_ID* id) {
    FreeHandle(id->msgContentBuf, HandleKind::Content);
    id->msgContentBuf = 0;
}

void FreeLoginBlocks(ZOR_ID* id) {
    FreeMsgContent(id);
    FreeHandle(id->topic, HandleKind::SubInfo);
    id->topic = 0;
    FreeHandle(id->jmsproperty, HandleKind::JmsProps);
    id->jmsproperty = 0;
}
