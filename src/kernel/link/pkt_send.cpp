// The send side of a line: one packet at a time in the line's send buffer,
// in wire form, moved out as the socket takes it. zo_send is the one place
// where a packet is committed to a line.
#include <algorithm>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/process/zord.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kDbgSend = 0x8;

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

int JudgeSndBuf(int sipIdx) {
    const SIP* sip = SipRow(sipIdx);
    if (sip == nullptr || !IsLineOpen(*sip)) {
        ErrHere(19);
        WriteSysLog("JudgeSndBuf idx=%d [%s] stats=%d disconnected!", sipIdx, sip ? PeerOf(*sip) : "",
                    sip ? sip->stats : -1);
        return -1;
    }
    const LineSndState* snd = SndStateOf(sipIdx);
    return snd->Sent < snd->Length ? 1 : 0;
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
    if (snd->Sent >= snd->Length) return 0;
    const std::span<const std::uint8_t> rest = SndBufOf(sipIdx).subspan(snd->Sent, snd->Length - snd->Sent);
    const int sent = sndBlk(static_cast<int>(sip->sockid), rest);
    if (sent < 0) {
        ErrHere(19);
        WriteSysLog("SndBLK idx=%d [%s] stats=%d sent data error", sipIdx, PeerOf(*sip), sip->stats);
        return -1;
    }
    snd->Sent = static_cast<std::uint16_t>(snd->Sent + sent);
    if (snd->Sent < snd->Length) {
        sip->WriteDetectFlag = 1;
        return 1;
    }
    KrnlBusyFlag() = 1;
    sip->WriteDetectFlag = 0;
    if (sip->WholeFlag == 1) PktCountdowns(sipIdx, *sip, SndBufOf(sipIdx)[0], PktWay::Sent);
    return 0;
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

    const int pending = SndBLK(sipIdx);
    if (pending < 0) {
        ErrHere(19);
        WriteSysLog("zo_send: SndBLK error, idx=%d [%s].", sipIdx, PeerOf(*sip));
        return FailAndClose(sipIdx);
    }
    if (pending > 0) {
        if (DbgHere()) WriteDbgLog(3, kDbgSend, "zo_send: SndBLK delay, idx=%d [%s].", sipIdx, PeerOf(*sip));
        return kSendBusy;
    }

    const std::span<std::uint8_t> buf = SndBufOf(sipIdx);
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
        const bool exitFailed = SndDataExit(sipIdx, whole, *snd, buf, exitLen) < 0 ||
                                (exitLen != ownLen && (exitLen < kMsgHeadLen || exitLen > kMaxPktLen));
        if (exitFailed) {
            // Nothing of the packet stays queued: the caller keeps it.
            ClearSndState(sipIdx);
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
    snd->Length = static_cast<std::uint16_t>(n);
    snd->Sent = 0;

    const std::uint8_t type = packet[0];
    if (SndBLK(sipIdx) < 0) {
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
            WriteDbgLog(3, kDbgSend, "zo_send: snd suc, idx=%d [%s] udtype=%d,nbyte=%d", sipIdx, PeerOf(*sip), type,
                        n);
    } else if (DbgHere()) {
        WriteDbgLog(3, kDbgSend, "zo_send: snd suc, idx=%d [%s] nbyte=%d", sipIdx, PeerOf(*sip), n);
    }
    return kSendTaken;
}

void TrySending() {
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
