/*
 * Turns a Request into one framed group on the socket and reads the answer back as one or two
 * groups: the head first, then the body where the call has one and did not fail. The named helpers
 * fill a request with its type and id and go through Call, which sends the whole group before it
 * reads, so one call is in progress at a time. The constructor's authorize group has to go out
 * before any of them. Failures such as a short read or an unexpected lead byte come back as
 * nullopt and may leave the stream in the middle of a group, so such a client should be dropped
 * and not called again.
 */
#include "jms_client.h"

#include <chrono>


namespace jmstest {

using namespace std::chrono_literals;

namespace {

// The most request bytes Call puts into one packet: 20000 bytes go out as packets of 8000, 8000
// and 4000.
constexpr std::size_t kPacketBytes = 8000;

// Bytes are widened to unsigned first, so a high lead byte never shifts into the sign of an int.
// 00 00 1F 40 gives 8000; a value with the top bit set comes out negative, which ReadGroup
// refuses.
std::int32_t BigEndian32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
}

}  // namespace

// No answer to the authorize group is read here. A failed send closes the socket, which is how the
// caller learns of it through open().
JmsClient::JmsClient(platform::TcpSocket socket) : socket_(std::move(socket)) {
    if (!brokertest::SendBytes(socket_, frametest::Group(frametest::AuthorizeData({kClientJms})))) socket_.Close();
}

// A group is two 0xFF bytes, a 33-byte decimal length whose last byte is dropped, and packets
// until that length is reached. A length of 0 gives an empty group, which is not the same as
// nullopt.
std::optional<std::vector<std::uint8_t>> JmsClient::ReadGroup() {
    frametest::Bytes head;
    // Beats may come before a group.
    do {
        // Two bytes are enough to tell the cases apart. A beat is six bytes long, so four are left
        // to skip once its lead byte 0xFB is seen.
        head = brokertest::ReceiveBytes(socket_, 2);
        if (head.size() != 2) return std::nullopt;
        if (head[0] == 0xFB) {
            if (brokertest::ReceiveBytes(socket_, 4).size() != 4) return std::nullopt;
            continue;
        }
        break;
    } while (true);
    if (head[0] != 0xFF || head[1] != 0xFF) return std::nullopt;
    const frametest::Bytes text = brokertest::ReceiveBytes(socket_, 33);
    if (text.size() != 33) return std::nullopt;
    const long long length = std::stoll(std::string(text.begin(), text.end() - 1));
    std::vector<std::uint8_t> group;
    // The length counts data bytes alone; the six-byte packet heads are not part of it.
    while (static_cast<long long>(group.size()) < length) {
        const frametest::Bytes packetHead = brokertest::ReceiveBytes(socket_, 6);
        if (packetHead.size() != 6 || packetHead[0] != 0xFC) return std::nullopt;
        // The size stands after the 0xFC byte and one byte that is not looked at.
        const std::int32_t n = BigEndian32(packetHead.data() + 2);
        if (n <= 0) return std::nullopt;
        const frametest::Bytes data = brokertest::ReceiveBytes(socket_, static_cast<std::size_t>(n));
        if (data.size() != static_cast<std::size_t>(n)) return std::nullopt;
        group.insert(group.end(), data.begin(), data.end());
    }
    return group;
}

std::optional<JmsReply> JmsClient::Call(const Request& request) {
    const std::optional<std::vector<std::uint8_t>> bytes = EncodeRequest(kClientJms, request);
    if (!bytes || !socket_.open()) return std::nullopt;
    frametest::Bytes out = frametest::GroupHead(static_cast<long long>(bytes->size()));
    // The last packet takes the rest: 8001 bytes give packets of 8000 and 1. An empty request
    // sends the group head with no packet.
    for (std::size_t at = 0; at < bytes->size(); at += kPacketBytes) {
        const std::size_t n = std::min(kPacketBytes, bytes->size() - at);
        const frametest::Bytes packet =
            frametest::Packet({reinterpret_cast<const char*>(bytes->data()) + at, n});
        out.insert(out.end(), packet.begin(), packet.end());
    }
    if (!brokertest::SendBytes(socket_, out)) return std::nullopt;
    const auto headGroup = ReadGroup();
    if (!headGroup) return std::nullopt;
    JmsReply reply;
    const std::optional<ReplyHead> head = DecodeReplyHead(kClientJms, *headGroup);
    if (!head) return std::nullopt;
    reply.head = *head;
    // The body group must be read exactly when it is sent. Left unread, it would be taken for the
    // head of the next reply; awaited when there is none, it would stall the call.
    if (reply.head.result >= 0 && HasReplyBody(kClientJms, request.head)) {
        const auto bodyGroup = ReadGroup();
        if (!bodyGroup) return std::nullopt;
        DecodedBody decoded = DecodeReplyBody(kClientJms, *bodyGroup);
        if (!decoded.body) return std::nullopt;
        reply.body = std::move(decoded.body);
        reply.content.assign(decoded.content.begin(), decoded.content.end());
    }
    return reply;
}

std::optional<JmsReply> JmsClient::SessionCreate(bool transacted, int ackMode) {
    return Call({{'S', 0}, SessionCreateRequest{static_cast<std::uint8_t>(transacted ? 1 : 0), ackMode}});
}

std::optional<JmsReply> JmsClient::Simple(char type, std::uint8_t id, std::int32_t value) {
    return Call({{type, id}, ValueRequest{value}});
}

std::optional<JmsReply> JmsClient::Send(const std::vector<char>& body) {
    QueMsgSndRequest r;
    r.bodyStart.assign(body.begin(), body.end());
    return Call({{'M', 1}, std::move(r)});
}

std::optional<JmsReply> JmsClient::Register(const std::string& destination, int type, const std::string& subscription,
                                            const std::string& selector, int browse) {
    QueRcvRegRequest r;
    r.destination = destination;
    r.type = static_cast<std::uint8_t>(type);
    r.browse = static_cast<std::uint8_t>(browse);
    r.subscription = subscription;
    r.selector = selector;
    return Call({{'R', 0}, std::move(r)});
}

std::optional<JmsReply> JmsClient::Receive(std::int32_t registration, std::int64_t timeout) {
    QueMsgRcvRequest r;
    r.registrationId = registration;
    r.timeout = timeout;
    return Call({{'M', 4}, std::move(r)});
}

std::optional<JmsReply> JmsClient::Unsubscribe(const std::string& subscription) {
    return Call({{'R', 2}, UnsubscribeRequest{subscription}});
}

std::optional<JmsReply> JmsClient::Jndi(std::uint8_t id, std::int32_t type, const std::string& nick,
                                        const std::string& content) {
    return Call({{'T', id}, JndiConfRequest{type, nick, content}});
}

}  // namespace jmstest
