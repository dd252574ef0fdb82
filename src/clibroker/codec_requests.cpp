/*
 * Translates the first packet of a client request into a typed record and back, steered by a
 * constant table that gives the field layout of a call. Decoding finds the row for the client type
 * and call head, checks the exact size where one is required, makes an empty record for the layout
 * and lets the shared field list fill it. Encoding runs the same field list with a writer, so both
 * directions keep one field order. M 1 needs a second pass that reads the JMS header out of the
 * body bytes. Nothing is kept between calls; a refused packet comes back as an error code with a
 * text.
 */
#include "clibroker/codec_requests.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "clibroker/wire_records.h"

namespace {

// Put and Get fill the same record type, as do Ps and GetSub; the separate values exist because
// one of each pair has a wait field on the wire. A new layout needs a case in both EmptyFields and
// Fields.
enum class Layout { SessionCreate, Value, QueMsgSnd, QueMsgRcv, QueRcvReg, Unsubscribe, None, JndiConf, Put, Get,
                    GetEvent, DelMsg, Ps, GetSub };

// One row of the analyse tables: the call, its field layout and the name its
// refusal text carries (the analyse row's name for JMS calls, the client API
// call for thin ones).
struct CallRow {
    int clientType;
    CallHead head;
    Layout layout;
    const char* name;
};

// Each pair of client type and head occurs once, so the order of the rows does not affect the
// lookup. Calls with equal fields share a layout; T 2 and T 3 share even the name, so their
// refusal texts look alike.
constexpr std::array kCalls{
    CallRow{kClientJms, {'S', 0}, Layout::SessionCreate, "JmsPacket_Analyze_SessionCreate"},
    CallRow{kClientJms, {'S', 1}, Layout::Value, "JmsPacket_Analyze_SessionCommit"},
    CallRow{kClientJms, {'S', 2}, Layout::Value, "JmsPacket_Analyze_SessionRollback"},
    CallRow{kClientJms, {'S', 3}, Layout::Value, "JmsPacket_Analyze_SessionClose"},
    CallRow{kClientJms, {'M', 1}, Layout::QueMsgSnd, "JmsPacket_Analyze_QueMsgSnd"},
    CallRow{kClientJms, {'M', 4}, Layout::QueMsgRcv, "JmsPacket_Analyze_QueMsgRcv"},
    CallRow{kClientJms, {'R', 0}, Layout::QueRcvReg, "JmsPacket_Analyze_QueRcvReg"},
    CallRow{kClientJms, {'R', 1}, Layout::Value, "JmsPacket_Analyze_QueRcvUnreg"},
    CallRow{kClientJms, {'A', 0}, Layout::Value, "JmsPacket_Analyze_QueMsgAck"},
    CallRow{kClientJms, {'R', 2}, Layout::Unsubscribe, "JmsPacket_Analyze_Unsubsribe"},
    CallRow{kClientJms, {'T', 1}, Layout::None, "JndiPacket_Analyze_QueryAllConf"},
    CallRow{kClientJms, {'T', 2}, Layout::JndiConf, "JndiPacket_Analyze_AddConf"},
    CallRow{kClientJms, {'T', 3}, Layout::JndiConf, "JndiPacket_Analyze_AddConf"},
    CallRow{kClientThin, {'C', 0}, Layout::Value, "zor_login"},
    CallRow{kClientThin, {'C', 1}, Layout::Value, "zor_logout"},
    CallRow{kClientThin, {'C', 2}, Layout::Put, "zor_putmsg"},
    CallRow{kClientThin, {'C', 3}, Layout::Get, "zor_getmsg"},
    CallRow{kClientThin, {'C', 4}, Layout::Value, "zor_begin"},
    CallRow{kClientThin, {'C', 5}, Layout::Value, "zor_commit"},
    CallRow{kClientThin, {'C', 6}, Layout::Value, "zor_rollback"},
    CallRow{kClientThin, {'C', 7}, Layout::Value, "zor_getlocalnode"},
    CallRow{kClientThin, {'C', 8}, Layout::GetEvent, "zor_getevent"},
    CallRow{kClientThin, {'C', 9}, Layout::DelMsg, "zor_delmsg"},
    CallRow{kClientThin, {'P', 0}, Layout::Value, "zor_regpub"},
    CallRow{kClientThin, {'P', 1}, Layout::Value, "zor_deregpub"},
    CallRow{kClientThin, {'P', 2}, Layout::Ps, "zor_pub"},
    CallRow{kClientThin, {'P', 3}, Layout::Ps, "zor_delpub"},
    CallRow{kClientThin, {'P', 4}, Layout::Value, "zor_regsub"},
    CallRow{kClientThin, {'P', 5}, Layout::Value, "zor_deregsub"},
    CallRow{kClientThin, {'P', 6}, Layout::Ps, "zor_sub"},
    CallRow{kClientThin, {'P', 7}, Layout::Ps, "zor_delsub"},
    CallRow{kClientThin, {'P', 8}, Layout::GetSub, "zor_getsubmsg"},
};

// Client type and head must both match, so a JMS connection that sends C 2 gets null just as for
// an unknown call. The pointer refers to the constant table and stays valid.
const CallRow* FindCall(int clientType, CallHead head) {
    for (const CallRow& row : kCalls)
        if (row.clientType == clientType && row.head == head) return &row;
    return nullptr;
}

// Bytes of the fixed fields that C 2 and P 2 put alone in their first packet.
constexpr std::size_t kPutFirstSize = 4 + kMsgInfoWireSize;
// The 4 in kPutFirstSize is the rgsLoc. P 2 starts with the same rgsLoc and message info and adds
// the publish/subscribe record, so both sizes must change together with the Put and Ps cases of
// Fields.
constexpr std::size_t kPubFirstSize = kPutFirstSize + kPsInfoWireSize;
constexpr std::size_t kJmsMsgIdChars = 24;
// A JavaString read only to be measured.
constexpr std::size_t kUncut = 1 << 16;

// The alternative chosen here is also the one Fields demands for the layout, so the two switches
// have to agree or std::get would throw.
RequestFields EmptyFields(Layout layout) {
    switch (layout) {
        case Layout::SessionCreate: return SessionCreateRequest{};
        case Layout::Value: return ValueRequest{};
        case Layout::QueMsgSnd: return QueMsgSndRequest{};
        case Layout::QueMsgRcv: return QueMsgRcvRequest{};
        case Layout::QueRcvReg: return QueRcvRegRequest{};
        case Layout::Unsubscribe: return UnsubscribeRequest{};
        case Layout::None: return NoFieldsRequest{};
        case Layout::JndiConf: return JndiConfRequest{};
        case Layout::Put:
        case Layout::Get: return MsgRequest{};
        case Layout::GetEvent: return GetEventRequest{};
        case Layout::DelMsg: return DelMsgRequest{};
        case Layout::Ps:
        case Layout::GetSub: return PsRequest{};
    }
    // Reached only by a value outside the enumeration; every listed layout returns above.
    return NoFieldsRequest{};
}

// The field list of each layout, read or written in order. False when the
// record is not the layout's.
template <class IO>
bool Fields(IO& io, Layout layout, RequestFields& fields) {
    // Guards the std::get calls below, which throw on the wrong alternative. It matters when
    // encoding, where the caller supplies the record. A true result says nothing about whether a
    // reader had enough bytes; that is asked of the reader itself.
    if (fields.index() != EmptyFields(layout).index()) return false;
    switch (layout) {
        case Layout::SessionCreate: {
            auto& r = std::get<SessionCreateRequest>(fields);
            io.U8(r.transacted);
            io.I32(r.ackMode);
            break;
        }
        case Layout::Value: io.I32(std::get<ValueRequest>(fields).value); break;
        case Layout::QueMsgSnd: {
            auto& r = std::get<QueMsgSndRequest>(fields);
            io.I32(r.unused);
            // The tail takes the remaining bytes of the packet, so no field can follow it. The
            // header member of the record is not handled here: decoding fills it afterwards, and
            // encoding ignores it and sends bodyStart as it is.
            io.Tail(r.bodyStart);
            break;
        }
        case Layout::QueMsgRcv: {
            auto& r = std::get<QueMsgRcvRequest>(fields);
            // The number is the longest text kept when reading, and matches the limits noted at
            // the record's members.
            io.JavaString(r.node, 20);
            io.JavaString(r.queue, 280);
            io.I32(r.registrationId);
            io.I64(r.timeout);
            break;
        }
        case Layout::QueRcvReg: {
            auto& r = std::get<QueRcvRegRequest>(fields);
            io.JavaString(r.node, 20);
            io.JavaString(r.destination, 280);
            io.U8(r.type);
            io.U8(r.browse);
            io.JavaString(r.subscription, 50);
            io.JavaString(r.selector, 50);
            io.U8(r.flag);
            break;
        }
        case Layout::Unsubscribe: io.JavaString(std::get<UnsubscribeRequest>(fields).subscription, 50); break;
        case Layout::None: break;
        case Layout::JndiConf: {
            auto& r = std::get<JndiConfRequest>(fields);
            io.I32(r.jndiType);
            io.JavaString(r.nickName, 64);
            io.JavaString(r.content, 280);
            break;
        }
        case Layout::Put:
        case Layout::Get: {
            auto& r = std::get<MsgRequest>(fields);
            io.I32(r.rgsLoc);
            // C 3 has its wait between rgsLoc and message info. For C 2 the member is left out, so
            // it stays 0 when decoded and is dropped when encoded.
            if (layout == Layout::Get) io.I32(r.wait);
            MsgInfoWire(io, r.info);
            break;
        }
        case Layout::GetEvent: {
            auto& r = std::get<GetEventRequest>(fields);
            io.I32(r.rgsLoc);
            io.ByteString(r.queue, 40);
            io.I32(r.wait);
            MsgInfoWire(io, r.info);
            EventInfoWire(io, r.event);
            break;
        }
        case Layout::DelMsg: {
            auto& r = std::get<DelMsgRequest>(fields);
            io.I32(r.rgsLoc);
            MsgInfoWire(io, r.info);
            // The message info has to come first, because when reading, MsgLen has just been taken
            // from the packet and decides whether an event record follows. With MsgLen 0 the event
            // keeps its initial value.
            if (r.info.MsgLen != 0) EventInfoWire(io, r.event);
            break;
        }
        case Layout::Ps:
        case Layout::GetSub: {
            auto& r = std::get<PsRequest>(fields);
            io.I32(r.rgsLoc);
            // Only P 8 has a wait here; for P 2, P 3, P 6 and P 7 the message info follows rgsLoc
            // directly.
            if (layout == Layout::GetSub) io.I32(r.wait);
            MsgInfoWire(io, r.info);
            PsInfoWire(io, r.ps);
            break;
        }
    }
    return true;
}

// A text longer than 511 characters is cut to fit the buffer. The arguments go through C varargs,
// so pass plain values such as int and const char*, not std::string.
template <class... Args>
CodecError Refusal(int code, const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return {code, text};
}

// The size shown is that of the packet without its call head. Thin clients are tested first since
// they have one wording for all calls, while among JMS calls two layouts have wordings of their
// own.
CodecError FieldsShort(const CallRow& row, int size) {
    if (row.clientType == kClientThin)
        return Refusal(kCodecErrThin, " cannot analyze receiving packet for %s; size(%d) is too small", row.name, size);
    if (row.layout == Layout::Unsubscribe)
        return Refusal(kCodecErrJms, "%s analyze field's length is more than given length; size=%d", row.name, size);
    if (row.layout == Layout::JndiConf)
        return Refusal(kCodecErrJms, "%s: length of packet's field part is not enough; size=%d", row.name, size);
    return Refusal(kCodecErrJms, "%s analyze field's length is not enough; size=%d", row.name, size);
}

// The fixed-size first packets of C 2 and P 2 hold nothing else.
std::optional<CodecError> FirstPacketSize(const CallRow& row, std::size_t size) {
    // The size excludes the call head. P 2 is recognised by its head rather than its layout,
    // because P 3, P 6 and P 7 share the Ps layout without this exact-size rule.
    const int shown = static_cast<int>(size);
    if (row.layout == Layout::Put && row.head.type == 'C' && size != kPutFirstSize)
        return Refusal(kCodecErrThin, " first packet of zor_putmsg can only contain zorid and msginfo; size(%d) is not correct",
                       shown);
    if (row.head == CallHead{'P', 2} && size != kPubFirstSize)
        return Refusal(kCodecErrThin,
                       " first packet of zor_pub can only contain zorid , msginfo, psInfo; size(%d) is not correct", shown);
    return std::nullopt;
}

// The calls stand in wire order. Each JavaString must be read even where its value matters little,
// since the next field starts where it ends.
template <class IO>
void HeaderFields(IO& io, JmsHeader& h) {
    io.U8(h.jmsType);
    io.JavaString(h.node, 20);
    io.JavaString(h.destination, 280);
    io.I32(h.destinationType);
    io.I32(h.deliveryMode);
    io.I64(h.expiration);
    io.I32(h.priority);
    // Read with the large limit so that a wrong length stays visible: cut to 24, an id of 30
    // characters would pass the length check in ReadJmsHeader.
    io.JavaString(h.messageId, kUncut);
    io.I64(h.time);
    io.JavaString(h.correlationId, 34);
}

// Needs bodyStart already filled by Fields. The header must lie wholly in the first packet, as
// later packets of the group are not looked at; otherwise the call is refused as short.
std::optional<CodecError> ReadJmsHeader(const CallRow& row, QueMsgSndRequest& r, int size) {
    WireReader in(r.bodyStart);
    HeaderFields(in, r.header);
    if (!in.ok()) return FieldsShort(row, size);
    if (r.header.messageId.size() != kJmsMsgIdChars)
        return Refusal(kCodecErrJms, "%s analyze : MSGID from client's length(%d) doesn't equals(%d)", row.name,
                       static_cast<int>(r.header.messageId.size() * 2), static_cast<int>(kJmsMsgIdChars));
    return std::nullopt;
}

}  // namespace

// On success the error is left at its default; on refusal the request is empty. The steps go from
// head to table row to size to fields, each relying on the one before.
DecodedRequest DecodeRequest(int clientType, WireBytes firstPacket) {
    // Must come before the head is built, which indexes the first bytes of the packet.
    if (firstPacket.size() < kCallHeadSize)
        return {std::nullopt, Refusal(kCodecErrTable, "JmsPacket_AnalyzeDispatchPara: data len(%d) is less than head",
                                      static_cast<int>(firstPacket.size()))};
    const CallHead head{static_cast<char>(firstPacket[0]), firstPacket[1]};
    const CallRow* row = FindCall(clientType, head);
    if (row == nullptr)
        return {std::nullopt, Refusal(kCodecErrNoRow, "Cannot find AnalyzeTable for whose CallType=[%c,%x], CallId = %d",
                                      head.type, static_cast<unsigned char>(head.type), head.id)};
    const WireBytes data = firstPacket.subspan(kCallHeadSize);
    const int size = static_cast<int>(data.size());
    // Checked before the fields are read, so a C 2 or P 2 packet with extra bytes is refused too,
    // and not only one that ends early.
    if (auto error = FirstPacketSize(*row, data.size())) return {std::nullopt, *error};

    Request request{head, EmptyFields(row->layout)};
    WireReader in(data);
    // The result can be ignored because the record was made by EmptyFields for this same layout.
    // Missing bytes show in the reader's state, asked once after the whole list.
    Fields(in, row->layout, request.fields);
    if (!in.ok()) return {std::nullopt, FieldsShort(*row, size)};
    // Only M 1 produces this alternative, so other calls skip the header pass. The header is
    // written into the record inside the request.
    if (auto* send = std::get_if<QueMsgSndRequest>(&request.fields))
        if (auto error = ReadJmsHeader(*row, *send, size)) return {std::nullopt, *error};
    return {std::move(request), {}};
}

// Sizes are not checked here, so the exact-size rule for C 2 and P 2 is met through the field list
// alone.
std::optional<std::vector<std::uint8_t>> EncodeRequest(int clientType, const Request& request) {
    const CallRow* row = FindCall(clientType, request.head);
    if (row == nullptr) return std::nullopt;
    WireWriter out;
    out.U8(static_cast<std::uint8_t>(request.head.type));
    out.U8(request.head.id);
    // Copied because Fields takes a changeable record, being shared with the reader.
    RequestFields fields = request.fields;
    if (!Fields(out, row->layout, fields)) return std::nullopt;
    return std::move(out.bytes());
}

// An unknown head gives an empty text instead of null, so the result can be printed without a
// test. JMS heads are unknown here too.
const char* ThinCallName(CallHead head) {
    const CallRow* row = FindCall(kClientThin, head);
    return row == nullptr ? "" : row->name;
}

// These are the calls whose first packet FirstPacketSize holds to an exact size: their message
// cannot share it and has to follow separately.
bool CarriesMessagePart(int clientType, CallHead head) {
    return clientType == kClientThin && (head == CallHead{'C', 2} || head == CallHead{'P', 2});
}
