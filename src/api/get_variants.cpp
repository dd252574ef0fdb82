// The get calls for callers that cannot take a pointer to library memory:
// the content is copied into the caller's buffer.
#include <algorithm>
#include <cstring>

#include "api/content.h"
#include "api/zorapi.h"

namespace {

// Copies the login's delivered content (never more than it holds) into
// destination; the caller's buffer must hold MsgLen bytes.
void CopyDelivered(const ZOR_ID* id, const ZORMSG_INFO* info, char* destination) {
    std::size_t delivered = 0;
    const char* content = MsgContent(id, &delivered);
    if (destination == nullptr || content == nullptr || info->MsgLen <= 0) return;
    std::memcpy(destination, content, std::min(delivered, static_cast<std::size_t>(info->MsgLen)));
}

}  // namespace

extern "C" int zor_getmsg_vb(ZOR_ID* id, ZORMSG_INFO* info, char* destination, int timeout) {
    char* content = nullptr;
    const int result = zor_getmsg(id, info, &content, timeout);
    if (result == 0 && content != nullptr) CopyDelivered(id, info, destination);
    return result;
}

extern "C" int zor_getmsg_csharp(ZOR_ID* id, ZORMSG_INFO* info, int timeout) {
    char* content = nullptr;
    return zor_getmsg(id, info, &content, timeout);
}

extern "C" int zor_getmsgct_csharp(ZOR_ID* id, ZORMSG_INFO* /*info*/, char* destination, int /*reserved*/) {
    if (id == nullptr) return -1;
    std::size_t delivered = 0;
    const char* content = MsgContent(id, &delivered);
    if (destination != nullptr && content != nullptr) std::memcpy(destination, content, delivered);
    return 0;
}
