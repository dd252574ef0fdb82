// Between the control's properties and the client API's records: which
// property each method copies into which field (always, or only when the
// property is set), and what a successful call copies back.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "public/zormsg.h"
#include "zorocx/zor_properties.h"

namespace zorocx {

enum class RecordMethod : uint8_t { PutMsg, GetMsg, Pub, DelPub, Sub, DelSub, GetSubMsg, GetEvent, DelMsg };

struct CallRecords {
    ZORMSG_INFO info{};
    ZORPS_INFO ps{};
    ZOREVENT_INFO event{};
};

// Zeroed records with the properties method copies.
CallRecords BuildRecords(const ZorProperties& p, RecordMethod method);

// A text property as GBK bytes in a record field, cut at a whole character
// to leave the field's terminating zero.
void CopyText(std::span<char> field, std::string_view utf8);
// GBK bytes as UTF-8.
std::string TextOf(std::string_view gbk);
// A record's text field (up to its first zero) as UTF-8.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return TextOf(std::string_view(field, strnlen(field, N)));
}
// Content bytes up to the first zero, at most length of them, as UTF-8.
std::string ContentText(const char* content, int32_t length);

// After zorPutMsg, zorPub, zorSub: the new message's id.
void CopyMsgId(const ZORMSG_ID& id, ZorProperties& p);
// After zorGetMsg (and for an event about a message, with LogFlag too).
void CopyMessage(const ZORMSG_INFO& info, std::string content, ZorProperties& p);
// What the receive loop sets before it raises ZorMsgDeal.
void CopyDelivered(const ZORMSG_INFO& info, std::string content, ZorProperties& p);

}  // namespace zorocx
