// The send side of a line: one packet at a time in the line's send buffer,
// in wire form, moved out as the socket takes it, and behind it the packets
// held for the end of the step. zo_send is the one place where a packet is
// committed to a line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/process/zord.h"
#include "node/log.h"
#include "node/segments.h"
#include "platform/tcp_socket.h"

namespace {

void ClearSndState(int sipIdx) {
    LineSndState* snd = SndStateOf(sipIdx);
    snd->Length = 0;
    snd->Sent = 0;
}

int FailAndClose(int sipIdx) {
    CloseSockId(sipIdx, 0);
    return kSendFailed;
}

}  // namespace

void PktCountdowns(int sipIdx, SIP& sip, std::uint8_t type, PktWay way) {
    const bool sent = way == PktWay::Sent;
    switch (type) {
    case UD_SECSESSION:
        break;
    case UD_REJ:
        SetBeatT(sipIdx, -1);
        SetRemT(sipIdx, -1);
        break;
    case UD_REG:
        SetBeatT(sipIdx, -1);
        SetRemT(sipIdx, sent ? sip.ConnTime : -1);
        break;
    case UD_ACCEPT:
        SetBeatT(sipIdx, sip.Beattimev);
        SetRemT(sipIdx, sip.Deadtimev);
        break;
    default:
        // Anything else sent restarts the beat; anything received shows the
        // peer alive, and ends a line test.
        if (sent) {
            SetBeatT(sipIdx, sip.Beattimev);
        } else {
            SetRemT(sipIdx, sip.Deadtimev);
            sip.stats = SIP_CONNECTED;
        }
        break;
    }
}

bool SmallPktMode() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    return ctrl != nullptr && ctrl->Sys.LargeMsgSize > 0;
}

void BuildHeadOnly(std::span<std::uint8_t, kUdHeadSize> out, std::uint8_t type, const char* dest, const char* src) {
    UD_HEAD head{};
    head.Type = type;
    head.PktLen = kMinPktLen;
    PutName(head.dest, dest);
    PutName(head.src, src);
    PutHead(out, head);
}

namespace {

// Packets that only restart the line's beat once sent (blocks, their
// acknowledgements, checks, beats) may wait behind each other until the
// link's step ends, so that one write carries them all. A login step, a
// refusal or a session packet goes out alone: its countdowns are its own.
bool Joinable(std::uint8_t type) {
    return type != UD_REG && type != UD_ACCEPT && type != UD_REJ && type != UD_SECSESSION;
}

// Up to this many joined packets wait for the end of a step: a few blocks a
// write, fewer writes than one per block while the peer already has the next
// blocks to work on before it is done with the first. (Holding a whole pass's
// blocks for one write left the peer idle.) Counted in packets, not bytes, so
// that a file's large blocks join as many to a write as a message's small ones.
constexpr std::size_t kHeldPackets = 4;
constexpr std::size_t kHeldBytes = kHeldPackets * static_cast<std::size_t>(kLineBufSize);

// The packets a line holds for the end of the step, in wire form, behind
// whatever its send buffer still has to send. Kept in the kernel's own
// memory, not in the line's buffer, which holds one packet.
struct HeldPackets {
    std::vector<std::uint8_t> room;  // sized once: a whole line buffer for each packet
    std::size_t length = 0;
    std::size_t sent = 0;
    std::size_t packets = 0;
    bool Pending() const { return sent < length; }
    bool Full() const { return packets >= kHeldPackets; }
    std::span<const std::uint8_t> Unsent() const { return std::span(room).subspan(sent, length - sent); }
    void Clear() { length = sent = packets = 0; }
};

std::vector<HeldPackets> g_held;
// Lines that sent a packet at once since their last TrySending: the first
// packet of a step goes out at once, as a lone block or acknowledgement
// must not wait; those behind it in the same step are held and joined.
std::vector<bool> g_sentInStep;

HeldPackets* HeldOf(int sipIdx) {
    return sipIdx >= 0 && static_cast<std::size_t>(sipIdx) < g_held.size() ? &g_held[static_cast<std::size_t>(sipIdx)]
                                                                            : nullptr;
}

// Grown once to its full size: a pass allocates nothing after the first.
HeldPackets& HeldFor(int sipIdx) {
    if (g_held.size() <= static_cast<std::size_t>(sipIdx)) g_held.resize(static_cast<std::size_t>(sipIdx) + 1);
    HeldPackets& held = g_held[static_cast<std::size_t>(sipIdx)];
    if (held.room.empty()) held.room.resize(kHeldBytes);
    return held;
}

bool HasHeld(int sipIdx) {
    const HeldPackets* held = HeldOf(sipIdx);
    return held != nullptr && held->Pending();
}

bool SentInStep(int sipIdx) {
    return static_cast<std::size_t>(sipIdx) < g_sentInStep.size() && g_sentInStep[static_cast<std::size_t>(sipIdx)];
}

// Whether a joinable packet may wait for the end of the step: another went
// out at once in it, the line's buffer is empty, no packet is half sent, and
// no data exit may grow the packet.
bool MayHold(const SIP& sip, int sipIdx) {
    const LineSndState* snd = SndStateOf(sipIdx);
    return SentInStep(sipIdx) && snd->Sent >= snd->Length && sip.WholeFlag == 1 &&
           (sip.SecExitDefine & kSecTransSec) == 0;
}

// Sends what the socket takes of bytes: the bytes sent, -1 on error.
int SendFrom(const SIP& sip, std::span<const std::uint8_t> bytes) {
    return bytes.empty() ? 0 : sndBlk(static_cast<int>(sip.sockid), bytes);
}

}  // namespace

int JudgeSndBuf(int sipIdx) {
    const SIP* sip = SipRow(sipIdx);
    if (sip == nullptr || !IsLineOpen(*sip)) {
        ErrHere(19);
        WriteSysLog("JudgeSndBuf idx=%d [%s] stats=%d disconnected!", sipIdx, sip ? PeerOf(*sip) : "",
                    sip ? sip->stats : -1);
        return -1;
    }
    // Packets held for the end of the step leave the line free: only bytes
    // the socket refused make it busy.
    const LineSndState* snd = SndStateOf(sipIdx);
    return (snd->Sent < snd->Length || HasHeld(sipIdx)) && sip->WriteDetectFlag != 0 ? 1 : 0;
}

int SndBLK(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    if (sip == nullptr || !IsLineOpen(*sip)) {
        ErrHere(19);
        WriteSysLog("SndBLK idx=%d [%s] stats=%d disconnected!", sipIdx, sip ? PeerOf(*sip) : "",
                    sip ? sip->stats : -1);
        return -1;
    }
    LineSndState* snd = SndStateOf(sipIdx);
    HeldPackets* held = HeldOf(sipIdx);
    const bool buffered = snd->Sent < snd->Length;
    if (!buffered && (held == nullptr || !held->Pending())) return 0;
    const auto failed = [&] {
        ErrHere(19);
        WriteSysLog("SndBLK idx=%d [%s] stats=%d sent data error", sipIdx, PeerOf(*sip), sip->stats);
        return -1;
    };
    // The line's buffer first: its packet went out before those held.
    if (buffered) {
        const int sent = SendFrom(*sip, SndBufOf(sipIdx).subspan(snd->Sent, snd->Length - snd->Sent));
        if (sent < 0) return failed();
        snd->Sent = static_cast<std::uint16_t>(snd->Sent + sent);
        if (snd->Sent < snd->Length) {
            sip->WriteDetectFlag = 1;
            return 1;
        }
        if (sip->WholeFlag == 1) PktCountdowns(sipIdx, *sip, SndBufOf(sipIdx)[0], PktWay::Sent);
    }
    if (held != nullptr && held->Pending()) {
        const int sent = SendFrom(*sip, held->Unsent());
        if (sent < 0) return failed();
        held->sent += static_cast<std::size_t>(sent);
        if (held->Pending()) {
            sip->WriteDetectFlag = 1;
            return 1;
        }
        // Held packets are whole and joinable: each restarts the beat alone.
        PktCountdowns(sipIdx, *sip, held->room[0], PktWay::Sent);
        held->Clear();
    }
    KrnlBusyFlag() = 1;
    sip->WriteDetectFlag = 0;
    return 0;
}

void SendHeldOnClose(int sipIdx) {
    const SIP* sip = SipRow(sipIdx);
    HeldPackets* held = HeldOf(sipIdx);
    const LineSndState* snd = SndStateOf(sipIdx);
    // Packets held for the end of the step still get their one try: a line
    // closed on purpose says its last word first. Bytes the socket refused
    // before are given up with the line.
    if (sip != nullptr && snd != nullptr && sip->sockid != 0 && sip->WriteDetectFlag == 0) {
        if (snd->Sent < snd->Length)
            platform::SendSome(static_cast<int>(sip->sockid), SndBufOf(sipIdx).subspan(snd->Sent, snd->Length - snd->Sent));
        if (held != nullptr && held->Pending())
            platform::SendSome(static_cast<int>(sip->sockid), held->Unsent());
    }
    DropHeldPackets(sipIdx);
}

void DropHeldPackets(int sipIdx) {
    if (HeldPackets* held = HeldOf(sipIdx)) held->Clear();
}

int zo_send(int sipIdx, std::span<const std::uint8_t> packet, int whole) {
    SIP* sip = SipRow(sipIdx);
    if (sip == nullptr) return kSendFailed;
    auto n = static_cast<int>(packet.size());
    const int pktLen = n >= static_cast<int>(kUdHeadSize) ? HeadOf(packet).PktLen : 0;
    const bool lengthOk = whole ? n >= kMinPktLen && n <= kMaxPktLen && pktLen >= n : n <= kMaxPktLen;
    if (!lengthOk) {
        ErrHere(19);
        WriteSysLog("zo_send length error, idx=%d, PeerName=[%s], nbyte=%d, WholeFlag=%d.", sipIdx, PeerOf(*sip),
                    n, whole);
        return FailAndClose(sipIdx);
    }
    const bool small = SmallPktMode();
    if (small && n < kSmallPktLen) n = kSmallPktLen;
    const std::uint8_t type = packet[0];
    const bool joins = whole && !small && n == pktLen && Joinable(type) && IsRegistered(*sip);

    const bool held = joins && JudgeSndBuf(sipIdx) == 0 && MayHold(*sip, sipIdx);
    HeldPackets* waiting = held ? &HeldFor(sipIdx) : nullptr;
    // What waits ahead of this packet goes out first when the packet cannot
    // join it: it goes out itself, or the held packets have no room left.
    if (!held || waiting->Full()) {
        const int pending = SndBLK(sipIdx);
        if (pending < 0) {
            ErrHere(19);
            WriteSysLog("zo_send: SndBLK error, idx=%d [%s].", sipIdx, PeerOf(*sip));
            return FailAndClose(sipIdx);
        }
        if (pending > 0) {
            if (DbgHere()) WriteDbgLog(3, kDbgPktSend, "zo_send: SndBLK delay, idx=%d [%s].", sipIdx, PeerOf(*sip));
            return kSendBusy;
        }
    }

    // A held packet is built behind the others, with room for the whole
    // buffer as in the line's own; anything else in the line's buffer.
    const std::size_t at = held ? waiting->length : 0;
    const std::span<std::uint8_t> buf =
        held ? std::span<std::uint8_t>(waiting->room).subspan(at, static_cast<std::size_t>(kLineBufSize))
             : SndBufOf(sipIdx);
    std::fill(std::copy(packet.begin(), packet.end(), buf.begin()), buf.begin() + n, std::uint8_t{0});
    LineSndState* snd = SndStateOf(sipIdx);
    if (whole) {
        UD_HEAD head = HeadOf(buf);
        head.ChkSum = PktHeadChkSum(head);
        PutHead(buf, head);
        sip->WholeFlag = n < pktLen && !small ? 2 : 1;
        PktBodyToWire(buf.first(static_cast<std::size_t>(pktLen)));
        // The exit sees the packet's own length: small-packet padding is added after it.
        const int ownLen = std::min(n, pktLen);
        int exitLen = ownLen;
        LineSndState unused{};
        const bool exitFailed = SndDataExit(sipIdx, whole, held ? unused : *snd, buf, exitLen) < 0 ||
                                (exitLen != ownLen && (exitLen < kMsgHeadLen || exitLen > kMaxPktLen));
        if (exitFailed) {
            // Nothing of the packet stays queued: the caller keeps it.
            if (!held) ClearSndState(sipIdx);
            return kSendFailed;
        }
        if (exitLen != ownLen) {
            head = HeadOf(buf);
            head.PktLen = static_cast<std::int16_t>(exitLen);
            head.ChkSum = PktHeadChkSum(head);
            PutHead(buf, head);
            n = small && exitLen < kSmallPktLen ? kSmallPktLen : exitLen;
            std::fill(buf.begin() + exitLen, buf.begin() + n, std::uint8_t{0});
        }
        PktHeadToWire(buf);
    }
    if (held) {
        waiting->length = at + static_cast<std::size_t>(n);
        ++waiting->packets;
    } else {
        snd->Length = static_cast<std::uint16_t>(n);
        snd->Sent = 0;
    }

    // A joining packet goes out with the others at the end of the link's
    // step or before the pass sleeps (TrySending); anything else now.
    if (joins && !held) {
        if (g_sentInStep.size() <= static_cast<std::size_t>(sipIdx))
            g_sentInStep.resize(static_cast<std::size_t>(sipIdx) + 1);
        g_sentInStep[static_cast<std::size_t>(sipIdx)] = true;
    }
    if (!held && SndBLK(sipIdx) < 0) {
        ErrHere(19);
        if (whole)
            WriteSysLog("zo_send: SndBLK2 error, idx=%d [%s] udtype=%d,nbyte=%d", sipIdx, PeerOf(*sip), type, n);
        else
            WriteSysLog("zo_send: SndBLK2 error, idx=%d [%s] nbyte=%d", sipIdx, PeerOf(*sip), n);
        return FailAndClose(sipIdx);
    }
    if (whole) {
        uDLog(packet, 'G');
        if (DbgHere())
            WriteDbgLog(3, kDbgPktSend, "zo_send: snd suc, idx=%d [%s] udtype=%d,nbyte=%d", sipIdx, PeerOf(*sip), type,
                        n);
    } else if (DbgHere()) {
        WriteDbgLog(3, kDbgPktSend, "zo_send: snd suc, idx=%d [%s] nbyte=%d", sipIdx, PeerOf(*sip), n);
    }
    return kSendTaken;
}

void TrySending() {
    g_sentInStep.assign(g_sentInStep.size(), false);
    for (int i = 1; i < LineCount(); ++i) {
        const SIP* sip = SipRow(i);
        if (!IsLineOpen(*sip)) continue;
        if (SndBLK(i) < 0) {
            ErrHere(19);
            WriteSysLog("TrySending:SndBLK error, idx=%d stats=%d.", i, sip->stats);
            CloseSockId(i, 0);
        }
    }
}
