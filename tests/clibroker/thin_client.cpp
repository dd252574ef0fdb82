/*
 * Sends requests to a broker on the local machine as groups of packets and reads the replies back
 * from the same socket. The constructor sends the Authorize group first, before any request. Call
 * is Send followed by Receive, and Login, Simple and Put are built on it. Receive takes one group
 * for the reply's head and a second one when a body follows, so replies must be read in the order
 * they arrive. A read that fails partway leaves the stream in the middle of a group, and the
 * connection is then of no further use.
 */
#include "thin_client.h"

#include <poll.h>

#include <chrono>
#include <cstring>

#include "broker_node.h"
#include "frame_peer.h"
#include "node/api_records.h"

namespace thintest {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The limit is a point in time, not a duration, so all the reads of one group share it and slow
// pieces cannot add up to a longer wait.
bool RecvExactly(const platform::TcpSocket& socket, char* out, std::size_t n, Clock::time_point until) {
    return platform::RecvAll(socket, {out, n}, until);
}

std::int32_t BigEndianI32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more would
    // not fit a signed int. The bytes 00 00 0F A0 give 4000. A set top bit makes the result
    // negative, which ReadGroup refuses.
    return static_cast<std::int32_t>(std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
                                     std::uint32_t{p[3]});
}

}  // namespace

ThinClient::ThinClient(int port) : socket_(platform::ConnectTcp("127.0.0.1", port, std::chrono::seconds(5))) {
    // When the Authorize cannot be sent the socket is closed, so open() covers both a failed
    // connect and a failed send. No answer is awaited here.
    if (socket_.open() && !brokertest::SendBytes(socket_, frametest::Group(frametest::AuthorizeData({3}))))
        socket_.Close();
}

bool ThinClient::Send(const Request& request, const std::optional<MessagePart>& part, std::string_view content) {
    const auto first = EncodeRequest(kClientThin, request);
    // Nothing has been written yet, so the connection stays usable after a request that cannot be
    // encoded.
    if (!first) return false;
    std::string group(AsText(*first));
    std::string rest;
    if (part) {
        // The message part is encoded by message type, which only the put and publish requests
        // carry. For other requests it stays 0.
        char msgType = 0;
        if (const auto* m = std::get_if<MsgRequest>(&request.fields)) msgType = m->info.MsgType;
        if (const auto* p = std::get_if<PsRequest>(&request.fields)) msgType = p->info.MsgType;
        // Content travels only along with a message part. Without one, the content argument is
        // ignored.
        rest = std::string(AsText(EncodeMessagePart(request.head, msgType, *part))) + std::string(content);
    }
    // The length counts the payload of all packets but not their heads, the same way ReadGroup
    // counts.
    frametest::Bytes out = frametest::GroupHead(static_cast<long long>(group.size() + rest.size()));
    const auto append = [&out](std::string_view data) {
        const frametest::Bytes packet = frametest::Packet(data);
        out.insert(out.end(), packet.begin(), packet.end());
    };
    append(group);
    // The message part begins a packet of its own.
    for (std::size_t at = 0; at < rest.size(); at += kPacketMax) append(std::string_view(rest).substr(at, kPacketMax));
    return brokertest::SendBytes(socket_, out);
}

std::optional<std::string> ThinClient::ReadGroup(int limitSeconds) {
    const auto until = Clock::now() + std::chrono::seconds(limitSeconds);
    unsigned char tag[2];
    // Beats may come before the group.
    for (;;) {
        if (!RecvExactly(socket_, reinterpret_cast<char*>(tag), 2, until)) return std::nullopt;
        // A beat is six bytes long. The four after its tag must be read too, or the next tag would
        // be looked for in the wrong place.
        if (tag[0] == 0xFB && tag[1] == 0xFB) {
            char skip[4];
            if (!RecvExactly(socket_, skip, 4, until)) return std::nullopt;
            continue;
        }
        break;
    }
    if (tag[0] != 0xFF || tag[1] != 0xFF) return std::nullopt;
    std::uint8_t text[kLengthTextSize];
    if (!RecvExactly(socket_, reinterpret_cast<char*>(text), sizeof text, until)) return std::nullopt;
    const auto length = ParseLengthText(text);
    if (!length) return std::nullopt;
    std::string group;
    while (static_cast<std::int64_t>(group.size()) < *length) {
        unsigned char head[6];
        // A beat and a packet head are both six bytes, so one read takes either, and a beat
        // between packets is then fully consumed.
        if (!RecvExactly(socket_, reinterpret_cast<char*>(head), 6, until)) return std::nullopt;
        if (head[0] == 0xFB && head[1] == 0xFB) continue;
        if (head[0] != 0xFC || head[1] != 0xFC) return std::nullopt;
        const std::int32_t n = BigEndianI32(head + 2);
        // A packet may not run past the announced length: with 6 of 10 bytes read, a packet of 5
        // is refused before any memory is set aside for it.
        if (n <= 0 || static_cast<std::int64_t>(group.size()) + n > *length) return std::nullopt;
        const std::size_t at = group.size();
        group.resize(at + static_cast<std::size_t>(n));
        if (!RecvExactly(socket_, group.data() + at, static_cast<std::size_t>(n), until)) return std::nullopt;
    }
    return group;
}

// The flag ok is set last, so an answer that broke off in its body can hold a result and still not
// be ok. The limit applies to each group, so a reply with a body may take twice as long.
Answer ThinClient::Receive(int limitSeconds) {
    Answer answer;
    const auto head = ReadGroup(limitSeconds);
    if (!head) return answer;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head->data());
    const auto reply = DecodeReplyHead(kClientThin, {bytes, head->size()});
    if (!reply) return answer;
    answer.result = reply->result;
    answer.zorErrno = reply->zorErrno;
    // A negative result comes without a body group, and waiting for one would run into the limit.
    if (reply->result >= 0 && HasReplyBody(kClientThin, reply->head)) {
        const auto group = ReadGroup(limitSeconds);
        if (!group) return answer;
        DecodedBody body = DecodeReplyBody(kClientThin, {reinterpret_cast<const std::uint8_t*>(group->data()), group->size()});
        // The body repeats the call's head, and a mismatch means the two groups do not belong
        // together.
        if (!body.body || !(body.head == reply->head)) return answer;
        answer.body = std::move(body.body);
        answer.content.assign(reinterpret_cast<const char*>(body.content.data()), body.content.size());
    }
    answer.ok = true;
    return answer;
}

Answer ThinClient::Call(const Request& request, const std::optional<MessagePart>& part, std::string_view content) {
    if (!Send(request, part, content)) return {};
    return Receive();
}

bool ThinClient::ReplyWithin(int milliseconds) const {
    // The poll only looks, so the bytes stay for the next Receive. A timeout gives 0 and an error
    // -1, and both count as no reply.
    pollfd p{socket_.fd(), POLLIN, 0};
    return poll(&p, 1, milliseconds) == 1;
}

std::int32_t ThinClient::Login(char type, std::uint8_t id) {
    const Answer a = Simple(type, id, 0);
    if (!a.ok || a.result != 0 || !a.body) return -1;
    // The value is read only after the checks above, and std::get throws if the body is of another
    // kind.
    return std::get<ValueReply>(*a.body).value;
}

Answer ThinClient::Simple(char type, std::uint8_t id, std::int32_t value) {
    return Call({{type, id}, ValueRequest{value}});
}

Answer ThinClient::Put(std::int32_t rgsLoc, ZORMSG_INFO info, std::string_view content, std::string fileName) {
    // The size in the message part is taken from the content, but info is sent as given, so the
    // caller must have set its MsgLen to match.
    return Call({{'C', 2}, MsgRequest{rgsLoc, 0, info}},
                MessagePart{std::move(fileName), static_cast<std::int64_t>(content.size())}, content);
}

Request ThinClient::GetRequest(std::int32_t rgsLoc, const char* queue, std::int32_t wait) const {
    MsgRequest r{rgsLoc, wait, {}};
    // The record starts zeroed and the last byte is never written, so a name that is too long is
    // cut but still ends in a zero. The request is returned unsent, which lets a test send it and
    // look for the reply later.
    std::strncpy(r.info.QueName, queue, sizeof r.info.QueName - 1);
    r.info.FuncFlag = 1;
    return {{'C', 3}, r};
}

ZORMSG_INFO BufferInfo(const char* queue, std::size_t length) {
    ZORMSG_INFO info{};
    info.MsgType = BUF_MSG;
    std::strncpy(info.QueName, queue, sizeof info.QueName - 1);
    // The length must be that of the content later passed to Put, and must fit 32 bits.
    info.MsgLen = static_cast<std::int32_t>(length);
    info.Expiry = -1;
    info.PriorNo = 4;
    return info;
}

}  // namespace thintest
