// The replies of the client broker: the reply head (the first group) and
// the reply body (the second group, for calls that have one). A body is
// encoded up to its message content, which the broker streams after it out
// of its content holder.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clibroker/codec_call.h"
#include "clibroker/wire_values.h"
#include "node/api_records.h"

// Longest error text of a JMS reply head, and longest file name of a reply.
inline constexpr std::size_t kJmsErrorTextMax = 200;
inline constexpr std::size_t kReplyFileNameMax = 518;

// The head of every reply: for a thin client the call's zorerrno, for a JMS
// client an error text when the result is negative.
struct ReplyHead {
    CallHead head;
    std::int32_t result = 0;
    std::int32_t zorErrno = 0;  // thin clients
    std::string errorText;      // JMS clients, result < 0
};

std::vector<std::uint8_t> EncodeReplyHead(int clientType, const ReplyHead& reply);
std::optional<ReplyHead> DecodeReplyHead(int clientType, WireBytes group);

// S 0 and R 0 (the agent's value as decimal text), M 1 (the JMS message id).
struct TextReply {
    std::string text;
};
// M 4 (the registration id; the JMS body follows as content); C 0, P 0 and
// P 4 (the rgsLoc of the new session).
struct ValueReply {
    std::int32_t value = 0;
};
struct JndiEntry {
    std::string nickName;
    std::string content;
};
struct JndiSection {
    std::int32_t jndiType = 0;
    std::vector<JndiEntry> records;
};
// T 1: the sections of JndiType 0, 1 and 2.
struct JndiReply {
    std::vector<JndiSection> sections;
};
// C 7.
struct NodeNameReply {
    std::string name;
};
// C 2, P 2, P 6 (rgsLoc and info); C 3 (and for a file message its name, then
// the content length); C 8 (and the event, then the content length); P 8
// (and the publish/subscribe record, the file name, the content length).
struct MsgReply {
    std::int32_t rgsLoc = 0;
    ZORMSG_INFO info{};
    ZOREVENT_INFO event{};
    ZORPS_INFO ps{};
    std::string fileName;
    std::int64_t contentLength = 0;
};

using ReplyBody = std::variant<TextReply, ValueReply, JndiReply, NodeNameReply, MsgReply>;

// Whether a call has a reply body (a compose row) for clientType.
bool HasReplyBody(int clientType, CallHead head);

struct EncodedBody {
    std::optional<std::vector<std::uint8_t>> bytes;
    CodecError error;
};
// The body group up to its content: CallHead, then the call's fields.
EncodedBody EncodeReplyBody(int clientType, CallHead head, const ReplyBody& body);

struct DecodedBody {
    std::optional<ReplyBody> body;
    CallHead head;
    WireBytes content;  // what follows the fields
};
DecodedBody DecodeReplyBody(int clientType, WireBytes group);
