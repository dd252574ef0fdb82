/*
 * Reads and writes the fields that stand before the content in a put or publish message part. One
 * template, PartFields, sets the field order for both directions, so decoder and encoder cannot
 * drift apart. Decoding then checks the declared length against the group and the file name
 * against leaving its directory, and hands back the rest of the packet as content.
 */
#include "clibroker/codec_message_part.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "node/api_records.h"

namespace {

bool IsPut(CallHead head) { return head == CallHead{'C', 2}; }

// A name that, joined to the receive directory, names a file inside it.
bool StaysInside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t at = 0; at <= name.size();) {
        // Compares whole components: "a/../b" is refused, while "a..b/c" passes.
        const std::size_t end = std::min(name.find('/', at), name.size());
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

template <class IO>
void PartFields(IO& io, CallHead head, char msgType, MessagePart& part) {
    if (msgType == FILE_MSG) io.ByteString(part.fileName, kPartFileNameMax);
    if (IsPut(head)) {
        io.LengthText(part.contentLength);
        return;
    }
    // The local carries the value both ways: a writer sends it, a reader overwrites it and the
    // result is stored back.
    std::int32_t length = static_cast<std::int32_t>(part.contentLength);
    io.I32(length);
    part.contentLength = length;
}

CodecError Refused(CallHead head, const char* what, std::int64_t value) {
    char text[256];
    std::snprintf(text, sizeof text, " cannot analyze message part for %s; %s(%lld)", IsPut(head) ? "zor_putmsg" : "zor_pub",
                  what, static_cast<long long>(value));
    return {kCodecErrThin, text};
}

}  // namespace

DecodedMessagePart DecodeMessagePart(CallHead head, char msgType, WireBytes packet, std::int64_t groupLeft) {
    MessagePart part;
    WireReader in(packet);
    PartFields(in, head, msgType, part);
    if (!in.ok() || part.contentLength < 0)
        return {std::nullopt, {}, Refused(head, "size", static_cast<std::int64_t>(packet.size())), std::nullopt};
    // A P 2 text part has only the 4-byte length before its content, so with 104 group bytes left
    // it must declare 100, even if this packet holds fewer of them.
    if (part.contentLength != groupLeft - static_cast<std::int64_t>(in.offset()))
        return {std::nullopt, {}, Refused(head, "content length does not match the group", part.contentLength),
                std::nullopt};
    const std::string given = part.fileName;
    // Must come before the check, so that a put's "a\..\b" is seen as "a/../b" and refused; the
    // name as sent is kept for refusedName.
    if (IsPut(head)) std::replace(part.fileName.begin(), part.fileName.end(), '\\', '/');
    if (msgType == FILE_MSG && !StaysInside(part.fileName))
        return {std::nullopt,
                {},
                {kCodecErrThin, " file name(" + part.fileName + ") is not a name inside the receive directory"},
                given};
    return {std::move(part), in.Rest(), {}, std::nullopt};
}

std::vector<std::uint8_t> EncodeMessagePart(CallHead head, char msgType, const MessagePart& part) {
    WireWriter out;
    MessagePart copy = part;
    PartFields(out, head, msgType, copy);
    return std::move(out.bytes());
}
