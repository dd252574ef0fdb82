/*
 * Turns replies into protocol bytes and back, for JMS and thin clients. A reply head carries the
 * result; a reply body is looked up in kBodies by client type and call head, and the row found
 * picks the field layout. BodyFields walks that layout with either a reader or a writer, so both
 * directions share one field order. Decoding first makes an empty body of the right alternative,
 * then fills it and keeps the remaining bytes as content.
 */
#include "clibroker/codec_replies.h"

#include <array>
#include <cstdio>
#include <type_traits>

#include "clibroker/wire_records.h"

namespace {

// Text30 and Text34 share TextReply and differ only in the width given to JavaString; the last
// four share MsgReply and differ in which parts follow the message info.
enum class Body { Text30, Text34, Value, Jndi, NodeName, MsgInfo, GetMsg, GetEvent, GetSubMsg };

struct BodyRow {
    int clientType;
    CallHead head;
    Body body;
};

// The compose rows, in the order of the compose table.
constexpr std::array kBodies{
    BodyRow{kClientJms, {'S', 0}, Body::Text30},      BodyRow{kClientJms, {'M', 1}, Body::Text34},
    BodyRow{kClientJms, {'M', 4}, Body::Value},       BodyRow{kClientJms, {'R', 0}, Body::Text30},
    BodyRow{kClientJms, {'T', 1}, Body::Jndi},        BodyRow{kClientThin, {'C', 0}, Body::Value},
    BodyRow{kClientThin, {'C', 2}, Body::MsgInfo},    BodyRow{kClientThin, {'C', 3}, Body::GetMsg},
    BodyRow{kClientThin, {'C', 8}, Body::GetEvent},   BodyRow{kClientThin, {'C', 7}, Body::NodeName},
    BodyRow{kClientThin, {'P', 0}, Body::Value},      BodyRow{kClientThin, {'P', 2}, Body::MsgInfo},
    BodyRow{kClientThin, {'P', 4}, Body::Value},      BodyRow{kClientThin, {'P', 8}, Body::GetSubMsg},
    BodyRow{kClientThin, {'P', 6}, Body::MsgInfo},
};

const BodyRow* FindBody(int clientType, CallHead head) {
    for (const BodyRow& row : kBodies)
        if (row.clientType == clientType && row.head == head) return &row;
    return nullptr;
}

// The numbers are positions in the ReplyBody variant, since EncodeReplyBody compares them with
// index(). A change in the order of its alternatives must be made here and in EmptyBody too.
std::size_t Alternative(Body body) {
    switch (body) {
        case Body::Text30:
        case Body::Text34: return 0;
        case Body::Value: return 1;
        case Body::Jndi: return 2;
        case Body::NodeName: return 3;
        default: return 4;
    }
}

// BodyFields uses std::get, which throws if the variant holds another alternative, so a body has
// to start out in the right one.
ReplyBody EmptyBody(Body body) {
    switch (Alternative(body)) {
        case 0: return TextReply{};
        case 1: return ValueReply{};
        case 2: return JndiReply{};
        case 3: return NodeNameReply{};
        default: return MsgReply{};
    }
}

template <class IO>
void JndiFields(IO& io, JndiReply& r) {
    if constexpr (std::is_same_v<IO, WireReader>) {
        // A count is only believed as far as the records are really there.
        for (int k = 0; k < 3 && io.ok(); ++k) {
            JndiSection& section = r.sections.emplace_back();
            std::int32_t count = 0;
            io.I32(section.jndiType);
            io.I32(count);
            for (std::int32_t n = 0; n < count && io.ok(); ++n) {
                JndiEntry& record = section.records.emplace_back();
                io.JavaString(record.nickName, 64);
                io.JavaString(record.content, 280);
            }
        }
    } else {
        for (const JndiSection& section : r.sections) {
            io.I32(section.jndiType);
            io.I32(static_cast<std::int32_t>(section.records.size()));
            for (const JndiEntry& record : section.records) {
                io.JavaString(record.nickName, 64);
                io.JavaString(record.content, 280);
            }
        }
    }
}

// A file message's name in a reply: an i32 length and the bytes.
template <class IO>
void FileName(IO& io, MsgReply& r) {
    // Depends on info.MsgType, so a reader must have been through MsgInfoWire before this runs.
    if (r.info.MsgType == FILE_MSG) io.ByteString(r.fileName, kReplyFileNameMax);
}

template <class IO>
void BodyFields(IO& io, Body body, ReplyBody& fields) {
    switch (body) {
        case Body::Text30: io.JavaString(std::get<TextReply>(fields).text, 30); return;
        case Body::Text34: io.JavaString(std::get<TextReply>(fields).text, 34); return;
        case Body::Value: io.I32(std::get<ValueReply>(fields).value); return;
        case Body::Jndi: JndiFields(io, std::get<JndiReply>(fields)); return;
        case Body::NodeName: io.ByteString(std::get<NodeNameReply>(fields).name, 20); return;
        default: break;
    }
    auto& r = std::get<MsgReply>(fields);
    // Location and message info lead all four message bodies; the event or publish info comes
    // next, then file name and length. Moving a line here changes the wire format in both
    // directions.
    io.I32(r.rgsLoc);
    MsgInfoWire(io, r.info);
    if (body == Body::GetEvent) EventInfoWire(io, r.event);
    if (body == Body::GetSubMsg) PsInfoWire(io, r.ps);
    if (body == Body::GetMsg || body == Body::GetSubMsg) {
        FileName(io, r);
        io.LengthText(r.contentLength);
    }
    if (body == Body::GetEvent) {
        // An event's length travels as an i32, not as a length text. A negative one fails the
        // reader, so DecodeReplyBody returns without a body.
        std::int32_t length = static_cast<std::int32_t>(r.contentLength);
        io.I32(length);
        if (length < 0) io.Fail();
        r.contentLength = length;
    }
}

void WriteHead(WireWriter& out, CallHead head) {
    out.U8(static_cast<std::uint8_t>(head.type));
    out.U8(head.id);
}

CallHead ReadHead(WireReader& in) {
    // No row of kBodies uses 0xFF, so these starting values match no reply.
    std::uint8_t type = 0xFF, id = 0xFF;
    in.U8(type);
    in.U8(id);
    return {static_cast<char>(type), id};
}

}  // namespace

std::vector<std::uint8_t> EncodeReplyHead(int clientType, const ReplyHead& reply) {
    WireWriter out;
    WriteHead(out, reply.head);
    out.I32(reply.result);
    // A thin client gets zorErrno on success too, always 10 bytes in all: 2 of head and two i32. A
    // JMS client gets 6 bytes, with the error text added only for a negative result.
    if (clientType == kClientThin) out.I32(reply.zorErrno);
    else if (reply.result < 0) out.JavaString(reply.errorText, kJmsErrorTextMax);
    return std::move(out.bytes());
}

std::optional<ReplyHead> DecodeReplyHead(int clientType, WireBytes group) {
    WireReader in(group);
    ReplyHead reply;
    reply.head = ReadHead(in);
    in.I32(reply.result);
    if (clientType == kClientThin) in.I32(reply.zorErrno);
    else if (reply.result < 0) in.JavaString(reply.errorText, kJmsErrorTextMax);
    // A head must fill its group exactly; for a thin client an 11th byte makes the result nullopt.
    if (!in.ok() || !in.Rest().empty()) return std::nullopt;
    return reply;
}

bool HasReplyBody(int clientType, CallHead head) { return FindBody(clientType, head) != nullptr; }

EncodedBody EncodeReplyBody(int clientType, CallHead head, const ReplyBody& body) {
    const BodyRow* row = FindBody(clientType, head);
    // A body of the wrong alternative is refused here, before std::get in BodyFields could throw.
    if (row == nullptr || body.index() != Alternative(row->body))
        return {std::nullopt, {kCodecErrCompose, "Packet_Compose: no reply body of this form for the call"}};
    // BodyFields takes a non-const body because the same code also reads, so it works on a copy.
    ReplyBody fields = body;
    if (const auto* msg = std::get_if<MsgReply>(&fields);
        msg != nullptr && msg->info.MsgType == FILE_MSG && msg->fileName.size() > kReplyFileNameMax) {
        // The name is cut to the limit plus 8 bytes, so the text fits the buffer and still shows
        // that the limit was passed.
        char text[128 + kReplyFileNameMax];
        std::snprintf(text, sizeof text, "failed while compose reply packet of %s, because filename(%.*s) is too long",
                      head.type == 'P' ? "zor_getsubmsg" : "zor_getmsg", static_cast<int>(kReplyFileNameMax + 8),
                      msg->fileName.c_str());
        return {std::nullopt, {kCodecErrCompose, text}};
    }
    WireWriter out;
    WriteHead(out, head);
    BodyFields(out, row->body, fields);
    return {std::move(out.bytes()), {}};
}

DecodedBody DecodeReplyBody(int clientType, WireBytes group) {
    WireReader in(group);
    DecodedBody decoded;
    decoded.head = ReadHead(in);
    const BodyRow* row = FindBody(clientType, decoded.head);
    // On an early return the head is already filled in, so the caller can tell which call the
    // reply was for; body and content stay unset.
    if (!in.ok() || row == nullptr) return decoded;
    ReplyBody fields = EmptyBody(row->body);
    BodyFields(in, row->body, fields);
    if (!in.ok()) return decoded;
    decoded.body = std::move(fields);
    decoded.content = in.Rest();
    return decoded;
}
