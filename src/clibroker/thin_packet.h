// The packet state machine of a thin-client connection: the request group
// analysed as it arrives (a put's message part streamed into its content
// holder), then the reply composed from the agent's reply and served
// packet by packet, the reply's content streamed out of its holder.
//   idle -> AnalyzeBegin -> receiving -> AnalyzeEnd -> idle (request held)
//   idle -> Compose -> sending -> SendEnd -> idle
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clibroker/codec_replies.h"
#include "clibroker/codec_requests.h"
#include "clibroker/msg_content.h"

namespace clibroker {

// What became of a put's message part.
enum class BodyState {
    kNone,        // no message part (yet)
    kReceived,    // into the request's content holder
    kFileExists,  // its file existed already: the rest of the group was dropped
    kNameRefused, // its file name would lead out of the directory: the rest
                  // of the group was dropped
};

// The agent's answer to a call.
struct ThinReply {
    CallHead head;
    std::int32_t result = 0;
    std::int32_t zorErrno = 0;
    std::optional<ReplyBody> body;  // sent only on success, for calls with a body
    MsgContent content;             // streamed after the body; taken over by Compose
};

class ThinPacket {
public:
    ThinPacket() = default;
    ThinPacket(const ThinPacket&) = delete;
    ThinPacket& operator=(const ThinPacket&) = delete;
    ~ThinPacket() { Close(); }

    // Each 0, or -1 (logged) which closes the connection.
    int AnalyzeBegin(std::int64_t groupLength);
    int Analyze(std::span<const std::uint8_t> packet);
    int AnalyzeEnd();

    // The analysed request (null while none), its content and what became of
    // its message part.
    Request* request() { return request_ ? &*request_ : nullptr; }
    const Request* request() const { return request_ ? &*request_ : nullptr; }
    MsgContent& content() { return content_; }
    BodyState bodyState() const { return bodyState_; }

    // Builds the reply groups and takes over reply.content. 0, or -1 (logged)
    // when the body cannot be composed.
    int Compose(ThinReply& reply);
    int Parts() const { return parts_; }
    std::int64_t PartLength(int part) const;
    // The next bytes of the part, up to out.size(): the count, or -1.
    long Read(int part, std::span<char> out);
    // The reply was sent or dropped: its content holder is released.
    void SendEnd();
    // Releases the request and the reply.
    void Close();

private:
    int AnalyzeMessagePart(std::span<const std::uint8_t> packet);
    int AppendContent(std::span<const std::uint8_t> bytes);
    // The rest of the group is dropped; the call is answered -1.
    int RefuseName(const std::string& name);

    std::optional<Request> request_;
    MsgContent content_;
    BodyState bodyState_ = BodyState::kNone;
    std::int64_t groupLength_ = 0;
    std::int64_t analysed_ = 0;

    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t> body_;
    MsgContent replyContent_;
    int parts_ = 0;
    std::int64_t sent_ = 0;  // of the part being read
    int part_ = 0;
};

}  // namespace clibroker
