// The message part of a thin client's put (C 2) or publish (P 2): from the
// second DataPacket of the group on, a file name for a file message, the
// content length and the content bytes, which may run on over any number of
// further packets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clibroker/codec_call.h"
#include "clibroker/wire_values.h"

// Bytes of a file name kept from the wire.
inline constexpr std::size_t kPartFileNameMax = 511;

struct MessagePart {
    std::string fileName;  // file messages only; C 2 turns every "\" into "/"
    std::int64_t contentLength = 0;
};

struct DecodedMessagePart {
    std::optional<MessagePart> part;
    WireBytes content;  // the content bytes of this packet
    CodecError error;
    // Set (to the name as the client sent it) when the part was refused for
    // a file name that would lead out of the directory: the request can
    // still be answered.
    std::optional<std::string> refusedName;
};

// The second DataPacket of a C 2 or P 2 group whose ZORMSG_INFO gave
// msgType; groupLeft is the number of group bytes from this packet on. The
// declared length must be exactly what the group still carries, and a file
// name must stay inside the receive directory (not absolute, no ".."
// component, not empty).
DecodedMessagePart DecodeMessagePart(CallHead head, char msgType, WireBytes packet, std::int64_t groupLeft);
// The bytes before the content: C 2 gives the length as a length text, P 2
// as an i32.
std::vector<std::uint8_t> EncodeMessagePart(CallHead head, char msgType, const MessagePart& part);
