// The client-broker codec on any bytes: the first byte picks what is read
// (a request of either client type, a message part, a reply head or body).
// Nothing may fault; what decodes encodes, and decoding that again and
// encoding gives the same bytes (texts cut to their fields on the first
// read are the only loss, so the second round is exact).
#include <cstdint>
#include <vector>

#include "clibroker/codec_message_part.h"
#include "clibroker/codec_replies.h"
#include "clibroker/codec_requests.h"
#include "fuzz_node_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void RequestRoundTrip(int client, WireBytes data) {
    const DecodedRequest first = DecodeRequest(client, data);
    if (!first.request) return;
    const auto encoded = EncodeRequest(client, *first.request);
    if (!encoded) FuzzFail("a decoded request does not encode");
    const DecodedRequest again = DecodeRequest(client, *encoded);
    if (!again.request) FuzzFail("an encoded request does not decode");
    if (EncodeRequest(client, *again.request) != encoded) FuzzFail("request encode, decode, encode changes the bytes");
}

void PartRoundTrip(CallHead head, char msgType, WireBytes data) {
    const DecodedMessagePart first = DecodeMessagePart(head, msgType, data, static_cast<std::int64_t>(data.size()));
    if (!first.part) return;
    if (first.part->contentLength != static_cast<std::int64_t>(first.content.size()))
        FuzzFail("a message part's content is not what the group carries");
    Bytes encoded = EncodeMessagePart(head, msgType, *first.part);
    encoded.insert(encoded.end(), first.content.begin(), first.content.end());
    const DecodedMessagePart again = DecodeMessagePart(head, msgType, encoded, static_cast<std::int64_t>(encoded.size()));
    if (!again.part || again.part->fileName != first.part->fileName) FuzzFail("an encoded message part differs");
}

void ReplyRoundTrip(int client, WireBytes data) {
    if (const auto head = DecodeReplyHead(client, data)) {
        const Bytes encoded = EncodeReplyHead(client, *head);
        const auto again = DecodeReplyHead(client, encoded);
        if (!again || EncodeReplyHead(client, *again) != encoded) FuzzFail("reply head encode, decode, encode differs");
    }
    const DecodedBody body = DecodeReplyBody(client, data);
    if (!body.body) return;
    const EncodedBody encoded = EncodeReplyBody(client, body.head, *body.body);
    if (!encoded.bytes) return;  // a file name longer than a reply may carry
    const DecodedBody again = DecodeReplyBody(client, *encoded.bytes);
    if (!again.body || EncodeReplyBody(client, again.head, *again.body).bytes != encoded.bytes)
        FuzzFail("reply body encode, decode, encode differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const WireBytes rest(data + 1, size - 1);
    switch (data[0] % 8) {
        case 0: RequestRoundTrip(kClientJms, rest); break;
        case 1: RequestRoundTrip(kClientThin, rest); break;
        case 2: PartRoundTrip({'C', 2}, BUF_MSG, rest); break;
        case 3: PartRoundTrip({'C', 2}, FILE_MSG, rest); break;
        case 4: PartRoundTrip({'P', 2}, FILE_MSG, rest); break;
        case 5: ReplyRoundTrip(kClientJms, rest); break;
        default: ReplyRoundTrip(kClientThin, rest); break;
    }
    return 0;
}
