// A thin API client for tests: it speaks the broker's wire itself (groups,
// DataPackets, beats) and reads every reply into its head, body and content.
// Request fields are written by the codec (whose bytes the golden tests
// fix); the framing, the packet split and the reply reading are its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clibroker/codec_message_part.h"
#include "clibroker/codec_replies.h"
#include "clibroker/codec_requests.h"
#include "platform/tcp_stream.h"

namespace thintest {

struct Answer {
    bool ok = false;  // a whole reply arrived and was read
    std::int32_t result = 0;
    std::int32_t zorErrno = 0;
    std::optional<ReplyBody> body;
    std::string content;  // what followed the body's fields

    const MsgReply& msg() const { return std::get<MsgReply>(*body); }
};

class ThinClient {
public:
    // Connects and sends the Authorize of a thin client.
    explicit ThinClient(int port);
    bool open() const { return socket_.open(); }

    // Sends a request group: the request's first DataPacket and, for a put
    // or publish, the message part and the content over further packets.
    bool Send(const Request& request, const std::optional<MessagePart>& part = std::nullopt,
              std::string_view content = {});
    // Reads one reply (the head group and, for a reply with a body, the body
    // group) within the limit.
    Answer Receive(int limitSeconds = 30);
    Answer Call(const Request& request, const std::optional<MessagePart>& part = std::nullopt,
                std::string_view content = {});
    // Whether a reply arrives within the time (nothing is read when none).
    bool ReplyWithin(int milliseconds) const;

    // Common calls.
    std::int32_t Login(char type = 'C', std::uint8_t id = 0);  // rgsLoc, or -1
    Answer Simple(char type, std::uint8_t id, std::int32_t value);
    Answer Put(std::int32_t rgsLoc, ZORMSG_INFO info, std::string_view content, std::string fileName = {});
    Request GetRequest(std::int32_t rgsLoc, const char* queue, std::int32_t wait) const;
    Answer Get(std::int32_t rgsLoc, const char* queue, std::int32_t wait) { return Call(GetRequest(rgsLoc, queue, wait)); }

    // Largest DataPacket this client sends.
    static constexpr std::size_t kPacketMax = 4000;

private:
    std::optional<std::string> ReadGroup(int limitSeconds);

    platform::TcpSocket socket_;
};

ZORMSG_INFO BufferInfo(const char* queue, std::size_t length);

}  // namespace thintest
