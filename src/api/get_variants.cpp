// The get calls for callers that cannot take a pointer to library memory:
// the content is copied into the caller's buffer.
#include <algorithm>
#include <cstring>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/content.h"
#include "api/zorapi.h"

namespace {

// Copies MsgLen bytes of content into destination, never more than the
// login's content buffer holds from content on (the caller's buffer must
// hold MsgLen bytes).
void CopyOut(const ZOR_ID* id, const char* content, const ZORMSG_INFO* info, char* destination) {
    std::size_t size = 0;
    const char* buffer = MsgContent(id, &size);
    if (destination == nullptr || content == nullptr || buffer == nullptr || info->MsgLen <= 0) return;
    if (content < buffer || content > buffer + size) return;
    const auto available = static_cast<std::size_t>(buffer + size - content);
    std::memcpy(destination, content, std::min(available, static_cast<std::size_t>(info->MsgLen)));
}

// A copying get needs somewhere to copy to: refused before a message is
// taken from its queue, which would otherwise be gone with nowhere to go.
bool NoDestination(ZOR_ID* id, const char* destination, const char* call) {
    if (destination != nullptr) return false;
    if (id != nullptr) ApiFail(id, kZorErrArg, "%s:destination is NULL!", call);
    return true;
}

}  // namespace

extern "C" int zor_getmsg_vb(ZOR_ID* id, ZORMSG_INFO* info, char* destination, int timeout) {
    if (NoDestination(id, destination, "zor_getmsg_vb")) return -1;
    char* content = nullptr;
    const int result = zor_getmsg(id, info, &content, timeout);
    if (result == 0) CopyOut(id, content, info, destination);
    return result;
}

extern "C" int zor_getsubmsg_vb(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* destination, int timeout) {
    if (NoDestination(id, destination, "zor_getsubmsg_vb")) return -1;
    char* content = nullptr;
    const int result = zor_getsubmsg(id, info, ps, &content, timeout);
    if (result == 0) CopyOut(id, content, info, destination);
    return result;
}

extern "C" int zor_getevent_vb(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event,
                               char* destination, int timeout) {
    if (NoDestination(id, destination, "zor_getevent_vb")) return -1;
    char* content = nullptr;
    const int result = zor_getevent(id, queue, info, event, &content, timeout);
    if (result == 0) CopyOut(id, content, info, destination);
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
    if (content == nullptr || delivered == 0) return 0;
    if (NoDestination(id, destination, "zor_getmsgct_csharp")) return -1;
    std::memcpy(destination, content, delivered);
    return 0;
}
