// zor_getevent: gets an event message of a receive queue. Its data is the
// event record, then, for an event about a message, that message's
// ZORMSG_INFO and its content (possibly cut short by the kernel).
#include <algorithm>
#include <cstring>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/event_body.h"
#include "api/get_body.h"
#include "api/get_request.h"
#include "api/msginfo_text.h"
#include "api/registration.h"
#include "kernel/app_codes.h"
#include "kernel/records/report_records.h"

namespace {

constexpr std::size_t kEventSize = sizeof(ZOREVENT_INFO);
// Offset of the embedded message's content: the event record and the message's ZORMSG_INFO lie
// before it.
constexpr std::size_t kEmbeddedContent = kEventSize + sizeof(ZORMSG_INFO);

// The embedded message of an event: info and the content pointer follow.
// A body the kernel cut short is returned as it is.
int TakeEmbedded(ZOR_ID* id, ZORMSG_INFO* info, char** content, char* data, std::size_t length, bool uncompress) {
    // Copied out rather than read in place, since the heads need not be aligned within the data.
    ZORMSG_INFO embedded{};
    std::memcpy(&embedded, data + kEventSize, sizeof embedded);
    *info = embedded;
    // Only the heads arrived: content is null, while MsgLen keeps the length the message declared.
    if (length <= kEmbeddedContent) {
        *content = nullptr;
        return 0;
    }
    const std::size_t carried = length - kEmbeddedContent;
    // A negative declared length counts as 0, so the unsigned comparison below cannot take it for
    // a huge one.
    const std::size_t declared = static_cast<std::size_t>(std::max(embedded.MsgLen, 0));
    const bool whole = declared <= carried;
    // The caller is told what is really there: declared 1000 with 600 carried gives MsgLen 600 and
    // whole false.
    info->MsgLen = static_cast<int32_t>(std::min(declared, carried));
    *content = data + kEmbeddedContent;
    // A cut body cannot be restored from a part, so it goes out as carried, with its flags still
    // describing it.
    if (!whole || embedded.MsgType != BUF_MSG) return 0;
    const char stored = info->CompressFlag;
    // Zero only while RestoreBufferBody runs, so that it sees an uncompressed message; the
    // message's own flag is put back afterwards, on failure too.
    if (!uncompress) info->CompressFlag = 0;
    const int restored = RestoreBufferBody(id, info, content);
    info->CompressFlag = stored;
    if (restored != 0) {
        *content = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

// Works on a copy so the caller's info stays unchanged, but cuts event->evFlag in place, because
// that record itself is sent as the selection. The memset and the size - 1 bound keep QueName
// terminated however long queue is.
ZORMSG_INFO EventSelection(const ZORMSG_INFO& info, const char* queue, ZOREVENT_INFO* event) {
    ZORMSG_INFO selection = info;
    std::memset(selection.QueName, 0, sizeof selection.QueName);
    std::strncpy(selection.QueName, queue, sizeof selection.QueName - 1);
    CutAtBlank(selection.QueName);
    event->evFlag[sizeof event->evFlag - 1] = '\0';
    CutAtBlank(event->evFlag);
    return selection;
}

int TakeEventMessage(ZOR_ID* id, const ZORMSG_INFO& heads, char* data, int length, ZORMSG_INFO* info,
                     ZOREVENT_INFO* event, char** content, bool uncompress) {
    // The length is checked before the event is copied, so a short body cannot be read past its
    // end.
    if (heads.MsgType != EVENT_MSG || length < static_cast<int>(kEventSize))
        return ApiFail(id, kZorErrMsgType, "MsgType is not matching[EVENT_MSG]");
    std::memcpy(event, data, kEventSize);
    *content = nullptr;
    // Without a full embedded ZORMSG_INFO the call still succeeds: event is filled, content is
    // null and info stays as the caller passed it.
    if (static_cast<std::size_t>(length) < kEmbeddedContent) return 0;
    return TakeEmbedded(id, info, content, data, static_cast<std::size_t>(length), uncompress);
}

extern "C" int zor_getevent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event,
                            char** content, int timeout) {
    if (id == nullptr) return -1;
    if (info == nullptr || event == nullptr || content == nullptr)
        return ApiFail(id, kZorErrArg, "zor_getevent:%s is NULL!",
                       info == nullptr ? "pUsrMsg" : event == nullptr ? "pEvent" : "content");
    ApiTrace({4}, "zor_getevent: timeout=%d", timeout);
    if (CheckCallLogin(id, "zor_getevent") != 0) return -1;
    if (queue == nullptr) return ApiFail(id, kZorErrQueName, "zor_getevent:RcvQname is NULL!");

    // Must come before the request is sent, since it trims the evFlag that the request carries.
    ZORMSG_INFO selection = EventSelection(*info, queue, event);
    // event serves twice: its bytes select the message here, and TakeEventMessage later overwrites
    // it with the delivered record.
    const GetRequest request{"zor_getevent", AQCMD_GET, 0, timeout, reinterpret_cast<const char*>(event),
                             static_cast<int>(kEventSize)};
    APP_QUE answer{};
    if (RequestDelivery(id, &selection, request, &answer) != 0) return -1;

    return TakeWhole(id, "zor_getevent", [&] {
        ZORMSG_INFO heads{};
        int length = 0;
        char* data = TakeDelivery(id, answer, &heads, nullptr, "zor_getevent", &length);
        // A -1 from this lambda makes TakeWhole give the message back to its queue.
        if (data == nullptr) return -1;
        return TakeEventMessage(id, heads, data, length, info, event, content, true);
    });
}
