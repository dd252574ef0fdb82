/*
 * Passes message bodies through the site's exit library as they leave or reach a node line, and
 * gives the security exchange its own call into that library. SndDataExit and RcvDataExit find the
 * line's row, pick the node name and call RunDataExit, which decides whether the packet qualifies,
 * has DataChannelExit write into a work buffer and copies the result over the body. Both library
 * calls share one static record, so the free after a data call also unloads what a security call
 * had loaded, and the next call loads it again.
 */
#include "kernel/link/data_exit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/link/field_text.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_node.h"
#include "kernel/link/link_wire.h"
#include "kernel/link/pkt_order.h"
#include "node/err_codes.h"
#include "node/exitlib.h"
#include "node/log.h"

namespace {

// The exit may hand back as much as a packet can carry after head and MSG_PK.
constexpr int kDataExitRoom = kMaxPktLen - kMsgHeadLen;   // 9724

ExitProc& ChannelExitRecord() {
    static ExitProc record;
    return record;
}

}  // namespace

int SecChannelExit(int round, const char* node, const char* input, int inLen, char* output, int* outLen,
                   int* status) {
    ExitProc& exit = ChannelExitRecord();
    // A library that does not load and a missing entry point both give 0; otherwise the exit's own
    // result is returned. Nothing is freed here, so the library stays loaded for the next round.
    if (InitExitProc(&exit) != 1 || exit.SecExitProc == nullptr) return 0;
    return exit.SecExitProc(round, node, input, inLen, output, outLen, status);
}

int DataChannelExit(int direction, const char* node, const char* data, int len, char* output, int* outLen,
                    int* status) {
    ExitProc& exit = ChannelExitRecord();
    if (InitExitProc(&exit) != 1 || exit.DataExitProc == nullptr) return 0;
    const int result = exit.DataExitProc(direction, node, data, len, output, outLen, status);
    FreeExitProc(&exit);
    return result;
}

void UnloadChannelExit() { FreeExitProc(&ChannelExitRecord()); }

int RunDataExit(const SIP& line, const DataExitCall& call, std::span<std::uint8_t> buffer, int& length) {
    if ((line.SecExitDefine & kSecTransSec) == 0) return 1;
    UD_HEAD head = HeadOf(buffer);
    if (head.Pkt != MSGBLOCK || (head.Type != UD_BUFMSG && head.Type != UD_FILEMSG)) return 1;
    const int pktLen = head.PktLen;
    if (pktLen <= kMsgHeadLen) return 1;
    // PktLen sets how many bytes the exit reads, so it must lie within both the bytes at hand and
    // the buffer.
    if (pktLen > length || static_cast<std::size_t>(pktLen) > buffer.size()) return -1;

    // On the stack: a per-call buffer that cannot fail to be had.
    std::array<char, kLineBufSize> work;
    // Goes in as the room for output and comes back as the length used.
    int outLen = kDataExitRoom;
    int status = 0;
    const int result = DataChannelExit(call.Direction, call.Node,
                                       reinterpret_cast<const char*>(buffer.data() + kMsgHeadLen),
                                       pktLen - kMsgHeadLen, work.data(), &outLen, &status);
    // An exit that claims more than its room has overrun it: its output is
    // not trusted.
    if (result < 1 || status < 1 || outLen < 0 || outLen > kDataExitRoom) return -1;

    // For example, a PktLen of 1000 gives the exit 724 bytes; if it returns 500, the new length is
    // 776 and bytes 776 to 999 are zeroed.
    const int newLen = kMsgHeadLen + outLen;
    std::memcpy(buffer.data() + kMsgHeadLen, work.data(), static_cast<std::size_t>(outLen));
    // A shorter body leaves zeros behind it, as padding would be.
    const auto oldEnd = std::min(buffer.size(), static_cast<std::size_t>(length));
    if (static_cast<std::size_t>(newLen) < oldEnd)
        std::fill(buffer.begin() + newLen, buffer.begin() + static_cast<std::ptrdiff_t>(oldEnd), std::uint8_t{0});
    head.PktLen = static_cast<std::int16_t>(newLen);
    // Comes after the new PktLen is set, since the sum is taken over the head. A received packet
    // keeps the ChkSum it came with.
    if (call.Direction == kDataExitSending) head.ChkSum = PktHeadChkSum(head);
    PutHead(buffer, head);
    length = newLen;
    return 1;
}

int SndDataExit(int line, int whole, LineSndState& state, std::span<std::uint8_t> packet, int& length) {
    const SIP* sip = SipRow(line);
    const UD_HEAD head = HeadOf(packet);
    // Only a packet that goes out whole can pass through the exit.
    if (sip == nullptr || whole == 0 || head.PktLen > length) return 1;
    // The sender passes the peer's name and RcvDataExit the local one, so on both sides the exit
    // is given the receiving node.
    const auto peer = TerminatedText(sip->PeerName);
    const DataExitCall call{kDataExitSending, peer.data()};
    if (RunDataExit(*sip, call, packet, length) == 1) return 1;
    ErrHere(kErrEncrypt);
    WriteSysLog("zo_send: DataChannelExit error, idx=%d [%s] udtype=%d,nbyte=%d", line, PeerOf(*sip), head.Type,
                length);
    state.Length = 0;
    state.Sent = 0;
    return -1;
}

int RcvDataExit(int line, LineRcvState& state, std::span<std::uint8_t> packet) {
    const SIP* sip = SipRow(line);
    if (sip == nullptr) return 1;
    const auto own = LocalNodeNameText();
    const DataExitCall call{kDataExitReceiving, own.data()};
    // A working copy: on failure state.Received is unchanged, and the log shows the count that
    // arrived.
    int length = state.Received;
    if (RunDataExit(*sip, call, packet, length) == 1) {
        // A short packet still fills a small-packet mode's padded frame.
        const bool padded = SmallPktMode() && length < kSmallPktLen;
        state.Received = static_cast<std::uint16_t>(padded ? kSmallPktLen : length);
        return 1;
    }
    ErrHere(kErrDecrypt);
    WriteSysLog("zo_receive: DataChannelExit error, idx=%d [%s] udtype=%d,nbyte=%d", line, PeerOf(*sip),
                HeadOf(packet).Type, state.Received);
    return -1;
}
