/*
 * Takes one request group packet by packet, then hands out one reply in at most two parts. The
 * first packet is decoded into request_; for a call with a message part, the following packets go
 * into content_, and for other calls they are decoded again. bodyState_ tells later packets
 * whether to append or drop their bytes. Compose then fills head_, body_ and replyContent_, which
 * Read serves through one shared cursor. Request and reply have separate state, so a held request
 * survives Compose and SendEnd until AnalyzeBegin or Close.
 */
#include "clibroker/thin_packet.h"

#include <algorithm>
#include <cstring>

#include "clibroker/clilog.h"
#include "clibroker/codec_message_part.h"
#include "clibroker/file_names.h"
#include "node/env.h"
#include "node/err_codes.h"

namespace clibroker {
namespace {

int Refused(const CodecError& error) {
    CliErrHere(error.code);
    CliErrLog("%s", error.text.c_str());
    return -1;
}

template <class... Args>
int Failed(int code, const char* format, Args... args) {
    CliErrHere(code);
    // A message without arguments goes through "%s", so a percent sign in it is printed and not
    // taken as a conversion.
    if constexpr (sizeof...(Args) == 0)
        CliErrLog("%s", format);
    else
        CliErrLog(format, args...);
    return -1;
}

void TakeContent(MsgContent& to, MsgContent& from) {
    MsgContent_Free(&to);
    // The target is freed first because the move overwrites it. The source is then reset, so a
    // later MsgContent_Free on it cannot release what was handed over.
    to = std::move(from);
    from = MsgContent{};
}

}  // namespace

int ThinPacket::AnalyzeBegin(std::int64_t groupLength) {
    request_.reset();
    MsgContent_Free(&content_);
    bodyState_ = BodyState::kNone;
    groupLength_ = groupLength;
    analysed_ = 0;
    return 0;
}

int ThinPacket::Analyze(std::span<const std::uint8_t> packet) {
    const auto size = static_cast<std::int64_t>(packet.size());
    // With a group of 100 and 60 bytes analysed, a packet of 50 exceeds the 40 left and is
    // refused; the log shows 110 against 100.
    if (size > groupLength_ - analysed_)
        return Failed(kCodecErrOverrun, "jms packet's size mismatch: received packet's size[%d] exceed the group's size[%d]",
                      static_cast<int>(analysed_ + size), static_cast<int>(groupLength_));
    const bool first = analysed_ == 0;
    int result = 0;
    // The message part starts at the second packet: the first is decoded as request fields only.
    if (!first && request_ && CarriesMessagePart(kClientThin, request_->head)) {
        result = AnalyzeMessagePart(packet);
    } else {
        DecodedRequest decoded = DecodeRequest(kClientThin, packet);
        if (!decoded.request) return Refused(decoded.error);
        // A later packet of a call without a message part re-reads the
        // leading fields; it cannot turn the request into another call.
        if (!first && !(decoded.request->head == request_->head))
            return Failed(kCodecErrThin, " request group changed its call from %c %d", request_->head.type,
                          int{request_->head.id});
        request_ = std::move(decoded.request);
    }
    // Dropped packets are counted too, otherwise AnalyzeEnd would find the group short and fail a
    // call that should be answered.
    analysed_ += size;
    return result;
}

int ThinPacket::AnalyzeMessagePart(std::span<const std::uint8_t> packet) {
    if (bodyState_ == BodyState::kFileExists || bodyState_ == BodyState::kNameRefused) return 0;
    if (bodyState_ == BodyState::kReceived) return AppendContent(packet);
    // std::get throws on any other alternative, so a call for which CarriesMessagePart is true
    // must hold MsgRequest or PsRequest.
    const ZORMSG_INFO& info = std::holds_alternative<MsgRequest>(request_->fields)
                                  ? std::get<MsgRequest>(request_->fields).info
                                  : std::get<PsRequest>(request_->fields).info;
    // analysed_ does not include this packet yet, so the length passed covers it: a group of 1000
    // after a first packet of 200 gives 800.
    DecodedMessagePart decoded = DecodeMessagePart(request_->head, info.MsgType, packet, groupLength_ - analysed_);
    // A name the client may not use is answered, not a reason to drop the
    // connection.
    if (decoded.refusedName) return RefuseName(*decoded.refusedName);
    if (!decoded.part) return Refused(decoded.error);
    if (info.MsgType == FILE_MSG) {
        const int made = MsgContent_InitRecvFile(&content_, 1, Env().SndFilesDir.c_str(), decoded.part->fileName.c_str(),
                                                 decoded.part->contentLength);
        if (made == -2) {
            CliErrHere(kErrFileExists);
            CliErrLog("file already exists while received file message(%s)", decoded.part->fileName.c_str());
            bodyState_ = BodyState::kFileExists;
            return 0;
        }
        // MsgContent_InitRecvFile has logged a name it refused.
        if (made != 0 && ClientFileName(decoded.part->fileName).empty()) {
            // Other failures also give a nonzero result, so the name is checked again to tell a
            // refused name, which is answered, from an error that ends the connection.
            bodyState_ = BodyState::kNameRefused;
            return 0;
        }
        if (made != 0) return -1;
    } else if (MsgContent_InitEmpty(&content_, decoded.part->contentLength) != 0) {
        return -1;
    }
    // Set only once the holder is ready; from here on packets are appended without looking for a
    // part header. Content that shared the packet with the header goes in first.
    bodyState_ = BodyState::kReceived;
    return AppendContent(decoded.content);
}

int ThinPacket::RefuseName(const std::string& name) {
    CliErrHere(kContentErrName);
    CliErrLog("file name(%s) is not valide", name.c_str());
    bodyState_ = BodyState::kNameRefused;
    return 0;
}

int ThinPacket::AppendContent(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    return MsgContent_Append(&content_, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// An empty group fails too, as no request was decoded. A message part that never came is not an
// error here: bodyState() stays kNone.
int ThinPacket::AnalyzeEnd() {
    if (analysed_ != groupLength_ || !request_)
        return Failed(kCodecErrTable, "Packet_AnalyzeEnd: status(%d) is not receiving or analyzed size mismatch(group=%d, analyze=%d)",
                      2, static_cast<int>(groupLength_), static_cast<int>(analysed_));
    return 0;
}

int ThinPacket::Compose(ThinReply& reply) {
    SendEnd();
    head_ = EncodeReplyHead(kClientThin, {reply.head, reply.result, reply.zorErrno, {}});
    parts_ = 1;
    // A negative result sends the head alone, even when the caller filled in a body.
    if (reply.result >= 0 && reply.body && HasReplyBody(kClientThin, reply.head)) {
        EncodedBody body = EncodeReplyBody(kClientThin, reply.head, *reply.body);
        if (!body.bytes) {
            // Compose disposes of reply.content on failure as well, so the caller has nothing left
            // to release.
            MsgContent_Free(&reply.content);
            parts_ = 0;
            return Refused(body.error);
        }
        body_ = std::move(*body.bytes);
        TakeContent(replyContent_, reply.content);
        parts_ = 2;
    }
    MsgContent_Free(&reply.content);
    return 0;
}

std::int64_t ThinPacket::PartLength(int part) const {
    if (part == 0) return static_cast<std::int64_t>(head_.size());
    return static_cast<std::int64_t>(body_.size()) + replyContent_.ValueSize;
}

long ThinPacket::Read(int part, std::span<char> out) {
    // The cursor belongs to one part at a time: switching parts starts the new one at byte 0, so a
    // part must be read to its end before the next.
    if (part != part_) {
        part_ = part;
        sent_ = 0;
    }
    const std::vector<std::uint8_t>& fixed = part == 0 ? head_ : body_;
    std::size_t n = 0;
    if (sent_ < static_cast<std::int64_t>(fixed.size())) {
        n = std::min(out.size(), fixed.size() - static_cast<std::size_t>(sent_));
        std::memcpy(out.data(), fixed.data() + sent_, n);
    }
    if (part == 1 && n < out.size() && replyContent_.InUse) {
        // For a body of 100 and buffers of 64, the second read takes the last 36 body bytes and
        // content from offset 64 + 36 - 100 = 0; the third continues at offset 28.
        const std::int64_t offset = sent_ + static_cast<std::int64_t>(n) - static_cast<std::int64_t>(fixed.size());
        const std::int64_t got = MsgContent_ReadValue(&replyContent_, offset, static_cast<std::int64_t>(out.size() - n),
                                                      out.data() + n);
        if (got < 0) return Failed(2088, "MsgContent_ReadValue failed while Packet_GetDataToSend");
        n += static_cast<std::size_t>(got);
    }
    sent_ += static_cast<std::int64_t>(n);
    return static_cast<long>(n);
}

void ThinPacket::SendEnd() {
    MsgContent_Free(&replyContent_);
    head_.clear();
    body_.clear();
    parts_ = 0;
    // Without this reset, reading the next reply's head would continue at the old position.
    part_ = 0;
    sent_ = 0;
}

void ThinPacket::Close() {
    SendEnd();
    request_.reset();
    MsgContent_Free(&content_);
    bodyState_ = BodyState::kNone;
}

}  // namespace clibroker
