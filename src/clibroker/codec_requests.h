// The requests of JMS and thin clients: one record per field layout, decoded
// from the first DataPacket of a request group (where all fixed fields must
// lie) and encoded by clients and tests. Texts are cut to the broker's field
// sizes as they are read.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clibroker/codec_call.h"
#include "clibroker/wire_values.h"
#include "node/api_records.h"

// S 0.
struct SessionCreateRequest {
    std::uint8_t transacted = 0;
    std::int32_t ackMode = 0;
};
// S 1, S 2, S 3, R 1 (the registration id), A 0; C 1, C 4 to C 7, P 1, P 5
// (the rgsLoc of the login); C 0, P 0, P 4 (the program type).
struct ValueRequest {
    std::int32_t value = 0;
};
// The header fields of a JmsMessageBody that the broker reads.
struct JmsHeader {
    std::uint8_t jmsType = 0;
    std::string node;         // <= 20
    std::string destination;  // <= 280
    std::int32_t destinationType = 0;
    std::int32_t deliveryMode = 0;
    std::int64_t expiration = 0;
    std::int32_t priority = 0;
    std::string messageId;  // exactly 24 characters
    std::int64_t time = 0;
    std::string correlationId;  // <= 34
};
// M 1: the body's bytes in this packet (the rest of the group follows).
struct QueMsgSndRequest {
    std::int32_t unused = 0;
    std::vector<std::uint8_t> bodyStart;
    JmsHeader header;
};
// M 4.
struct QueMsgRcvRequest {
    std::string node;   // <= 20
    std::string queue;  // <= 280
    std::int32_t registrationId = 0;
    std::int64_t timeout = 0;
};
// R 0.
struct QueRcvRegRequest {
    std::string node;         // <= 20
    std::string destination;  // <= 280
    std::uint8_t type = 0;
    std::uint8_t browse = 0;
    std::string subscription;  // <= 50
    std::string selector;      // <= 50
    std::uint8_t flag = 0;
};
// R 2.
struct UnsubscribeRequest {
    std::string subscription;  // <= 50
};
// T 1.
struct NoFieldsRequest {};
// T 2, T 3.
struct JndiConfRequest {
    std::int32_t jndiType = 0;
    std::string nickName;  // <= 64
    std::string content;   // <= 280
};
// C 2 (first packet), C 3.
struct MsgRequest {
    std::int32_t rgsLoc = 0;
    std::int32_t wait = 0;  // C 3 only
    ZORMSG_INFO info{};
};
// C 8.
struct GetEventRequest {
    std::int32_t rgsLoc = 0;
    std::string queue;  // <= 40
    std::int32_t wait = 0;
    ZORMSG_INFO info{};
    ZOREVENT_INFO event{};
};
// C 9: the event selector travels when info.MsgLen is not 0.
struct DelMsgRequest {
    std::int32_t rgsLoc = 0;
    ZORMSG_INFO info{};
    ZOREVENT_INFO event{};
};
// P 2 (first packet), P 3, P 6, P 7, P 8.
struct PsRequest {
    std::int32_t rgsLoc = 0;
    std::int32_t wait = 0;  // P 8 only
    ZORMSG_INFO info{};
    ZORPS_INFO ps{};
};

using RequestFields = std::variant<SessionCreateRequest, ValueRequest, QueMsgSndRequest, QueMsgRcvRequest,
                                   QueRcvRegRequest, UnsubscribeRequest, NoFieldsRequest, JndiConfRequest,
                                   MsgRequest, GetEventRequest, DelMsgRequest, PsRequest>;

struct Request {
    CallHead head;
    RequestFields fields;
};

struct DecodedRequest {
    std::optional<Request> request;
    CodecError error;
};

// The request of a group's first DataPacket for a connection of clientType.
DecodedRequest DecodeRequest(int clientType, WireBytes firstPacket);
// The first DataPacket of a request (a field record of another call's
// layout, or a call unknown to clientType, gives nothing).
std::optional<std::vector<std::uint8_t>> EncodeRequest(int clientType, const Request& request);

// The client API call a thin request stands for ("zor_getmsg"), or "".
const char* ThinCallName(CallHead head);
// Whether the call of a request group carries a message part after the
// first DataPacket (C 2 and P 2).
bool CarriesMessagePart(int clientType, CallHead head);
