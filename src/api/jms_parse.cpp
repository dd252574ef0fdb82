/*
 * Walks a message body once from front to back with a single JmsReader: header fields, message id,
 * properties, then payload. The order of the reads is the format itself, so a field added or
 * dropped shifts everything behind it.
 */
#include "api/jms_parse.h"

#include <cstdint>
#include <string>

#include "api/jms_codec.h"

namespace {

constexpr std::size_t kMsgIdChars = 24;

bool ReadProperty(JmsReader& in, JmsProperty& p) {
    p.name = in.JavaString();
    p.type = static_cast<char>(in.U8());
    switch (p.type) {
        case 'B': p.integer = in.U8() != 0 ? 1 : 0; break;
        case 'b': p.integer = static_cast<std::int8_t>(in.U8()); break;
        case 's': p.integer = in.I16(); break;
        case 'I': p.integer = in.I32(); break;
        // All eight bytes are consumed but only the low 32 bits kept: 0x100000005 becomes 5.
        case 'l': p.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.I64())); break;
        case 'f': p.real = in.F32(); break;
        case 'd': p.real = in.F64(); break;
        case 'S': p.text = in.JavaString(); break;
        // An unknown letter consumes no value bytes, so the next property is read right after it.
        default: break;
    }
    return in.ok();
}

}  // namespace

void SkipToJmsMsgId(JmsReader& in) {
    in.U8();
    for (int k = 0; k < 2; ++k) in.JavaString();
    in.I32();
    in.I32();
    in.I64();
    in.I32();
}

std::int32_t SkipToJmsProperties(JmsReader& in) {
    in.I64();
    for (int k = 0; k < 3; ++k) in.JavaString();
    in.I32();
    in.JavaString();
    in.U8();
    return in.I32();
}

JmsParse ParseJmsBody(std::span<const char> body, JmsParsed* parsed) {
    if (body.empty()) return JmsParse::Short;
    JmsReader in(body);
    SkipToJmsMsgId(in);
    const std::string msgId = in.JavaString();
    // A truncated id fails the reader first and is reported as Short further down, not as
    // BadMsgId.
    if (in.ok() && msgId.size() != kMsgIdChars) return JmsParse::BadMsgId;
    const std::int32_t count = SkipToJmsProperties(in);
    // The count is not trusted: properties are read while bytes remain.
    for (std::int32_t k = 0; in.ok() && k < count; ++k) {
        JmsProperty p;
        if (!ReadProperty(in, p)) break;
        parsed->props.push_back(std::move(p));
    }
    const std::int32_t length = in.I32();
    // Taken after the length field, so the header size includes its four bytes.
    parsed->headerSize = in.offset();
    if (length < 0) return JmsParse::Short;
    parsed->payload = in.Bytes(static_cast<std::size_t>(length));
    return in.ok() ? JmsParse::Ok : JmsParse::Short;
}
