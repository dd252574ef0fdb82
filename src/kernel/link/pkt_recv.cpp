// The receive side of a line: a head, then its body, collected across as
// many passes as the socket needs, checked, turned to host form and handed
// to the dispatcher.
#include <algorithm>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/line_input.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/process/zord.h"
#include "node/log.h"
#include "node/segments.h"
#include "platform/tcp_socket.h"

namespace {

// The low byte of a check answer's broadcast flag.
constexpr std::size_t kCheckBroadcastByte = 240;

enum class Fill { Done, Waiting, Failed, PeerClosed };

// Brings the packet in the line's buffer up to `want` bytes: from what was
// read ahead first, else by one read of whatever the socket holds.
Fill FillTo(int sipIdx, int want) {
    LineRcvState* rcv = RcvStateOf(sipIdx);
    const SIP* sip = SipRow(sipIdx);
    LineInput& input = InputOf(sipIdx);
    while (rcv->Received < want) {
        if (input.Waiting() == 0) {
            if (!input.mayRead) return Fill::Waiting;
            const std::span<std::uint8_t> room = input.Room();
            const int got = rcvBlk(static_cast<int>(sip->sockid), room);
            if (got == platform::kSockError) return Fill::Failed;
            if (got == platform::kSockPeerClosed) return Fill::PeerClosed;
            // A short read emptied the socket: the next poll tells when more
            // has come, and no read is spent on finding it empty.
            input.mayRead = static_cast<std::size_t>(got) == room.size();
            if (got == platform::kSockWouldBlock) return Fill::Waiting;
            input.Filled(static_cast<std::size_t>(got));
        }
        const auto into = RcvBufOf(sipIdx).subspan(rcv->Received, static_cast<std::size_t>(want - rcv->Received));
        rcv->Received = static_cast<std::uint16_t>(rcv->Received + input.TakeInto(into));
    }
    return Fill::Done;
}

int EndOfFill(int sipIdx, Fill fill, const char* part) {
    const SIP* sip = SipRow(sipIdx);
    if (fill == Fill::Failed) {
        ErrHere(20);
        WriteSysLog("RcvBLK idx=%d [%s] stats=%d :recv %s error!", sipIdx, PeerOf(*sip), sip->stats, part);
        CloseSockId(sipIdx, 0);
        return -1;
    }
    if (fill == Fill::PeerClosed) {
        if (DbgHere())
            WriteDbgLog(1, kDbgPktRecv, "RcvBLK idx=%d [%s] stats=%d :closed by peer", sipIdx, PeerOf(*sip),
                        sip->stats);
        CloseSockId(sipIdx, 0);
        return -2;
    }
    return 1;
}

int RefusePkt(int sipIdx, const UD_HEAD& head, const char* why) {
    const SIP* sip = SipRow(sipIdx);
    ErrHere(20);
    WriteSysLog("RcvBLK idx=%d [%s] stats=%d udtype=%d Len=%d: %s", sipIdx, PeerOf(*sip), sip->stats, head.Type,
                head.PktLen, why);
    CloseSockId(sipIdx, 0);
    return -1;
}

// Which packets a line takes: ACCEPT and REJ only on up-node lines, REG only
// on down-node slots; before the login ends, nothing else but the security
// exchange.
const char* WrongForLine(int sipIdx, const SIP& sip, std::uint8_t type) {
    if ((type == UD_ACCEPT || type == UD_REJ) && !IsUpLine(sipIdx)) return "not taken on a down-node line";
    if (type == UD_REG && !IsDnLine(sipIdx)) return "not taken on an up-node line";
    if (sip.stats == SIP_REGISTERING && type != UD_SECSESSION && type != UD_REG && type != UD_ACCEPT &&
        type != UD_REJ)
        return "not taken before the login";
    return nullptr;
}

// One packet of the line into its buffer, checked and in host form: 0 when
// it is whole, 1 while more must come, -2 when the peer closed the line,
// -1 on any other failure (the line closed, or the packet dropped).
int ReadPacket(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    if (sip == nullptr || !IsLineOpen(*sip)) {
        ErrHere(20);
        WriteSysLog("RcvBLK idx=%d [%s] stats=%d disconnected!", sipIdx, sip ? PeerOf(*sip) : "",
                    sip ? sip->stats : -1);
        if (sip != nullptr) CloseSockId(sipIdx, 0);
        return -1;
    }
    LineRcvState* rcv = RcvStateOf(sipIdx);
    if (rcv->ReadyFlag != 0) {
        ErrHere(20);
        WriteSysLog("RcvBLK idx=%d [%s] stats=%d find pkt is aready ready!", sipIdx, PeerOf(*sip), sip->stats);
        return 0;
    }
    const std::span<std::uint8_t> buf = RcvBufOf(sipIdx);
    if (rcv->Received < kUdHeadSize) {
        const Fill fill = FillTo(sipIdx, kUdHeadSize);
        if (fill != Fill::Done) return EndOfFill(sipIdx, fill, "head");
        PktHeadToHost(buf);
        const UD_HEAD head = HeadOf(buf);
        if (!PktHeadGood(head)) {
            ErrHere(16);
            WriteSysLog("RcvBLK: idx=%d [%s] Len=%d SrcSUM=%d ChkSUM=%d:head chksum error", sipIdx, PeerOf(*sip),
                        head.PktLen, head.ChkSum, PktHeadChkSum(head));
            CloseSockId(sipIdx, 0);
            return -1;
        }
    }
    UD_HEAD head = HeadOf(buf);
    const int wanted = SmallPktMode() && head.PktLen < kSmallPktLen ? kSmallPktLen : head.PktLen;
    const Fill fill = FillTo(sipIdx, wanted);
    if (fill != Fill::Done) return EndOfFill(sipIdx, fill, "body");

    if (RcvDataExit(sipIdx, *rcv, buf) < 0) {
        // The packet is dropped; the line reads on from the next one.
        rcv->Received = 0;
        return -1;
    }
    head = HeadOf(buf);
    if (head.PktLen < kMinPktLen || head.PktLen > kMaxPktLen) return RefusePkt(sipIdx, head, "bad length after the data exit");
    if (!PktBodyToHost(buf.first(static_cast<std::size_t>(head.PktLen))))
        return RefusePkt(sipIdx, head, "too short for its type");
    if (const char* why = WrongForLine(sipIdx, *sip, head.Type)) return RefusePkt(sipIdx, head, why);
    rcv->ReadyFlag = 1;
    PktCountdowns(sipIdx, *sip, head.Type, PktWay::Received);
    return 0;
}

int HandlePktFromLine(int sipIdx, int most) {
    for (int k = 0; k < most; ++k) {
        const SIP* sip = SipRow(sipIdx);
        if (!IsLineOpen(*sip)) return 0;
        const int got = ReadPacket(sipIdx);
        if (got == 0) {
            LineRcvState* rcv = RcvStateOf(sipIdx);
            rcv->Received = 0;
            rcv->ReadyFlag = 0;
            OnPktReady(sipIdx);
            continue;
        }
        if (got == -1) {
            ErrHere(20);
            WriteSysLog("HandlePktFromLine, idx=%d,recv data error.", sipIdx);
        } else if (got == -2) {
            if (DbgHere()) WriteDbgLog(1, kDbgPktRecv, "HandlePktFromLine, idx=%d,find line closed by peer", sipIdx);
        } else if (DbgHere()) {
            WriteDbgLog(4, kDbgPktRecv, "HandlePktFromLine, idx=%d, packet not complete yet", sipIdx);
        }
        return got;
    }
    return 0;
}

// Message blocks, acknowledgements and checks: through the cluster control
// on a gateway, else straight to the receiving side.
void OnMsgPkt(int sipIdx, std::span<std::uint8_t> pkt, const UD_HEAD& head) {
    if (View().Krnl.Ctrl->Sys.GateWay != 0) {
        if (head.Pkt == MSGBLOCK) return zor_clus_ongetmsg(sipIdx, pkt);
        if (head.Pkt == CHKREQ) return zor_clus_ongetcheck(sipIdx, pkt);
        if (head.Pkt == CHKACK && head.Type == UD_CHECK && pkt[kCheckBroadcastByte] != 0)
            return ClusMsgCtl_OnCheckAck(sipIdx, pkt);
    }
    zor_ongetmsg(sipIdx, pkt);
}

}  // namespace

int RcvBLK(int sipIdx) {
    InputOf(sipIdx).mayRead = true;
    return ReadPacket(sipIdx);
}

void Handle_uData() {
    for (int i = 1; i < LineCount(); ++i) {
        const SIP* sip = SipRow(i);
        const bool readable = IsSockReadable(i);
        if (!IsLineOpen(*sip) || !(readable || LineInputWaiting(i))) continue;
        // Packets read ahead are served whether or not the socket has more;
        // the socket is read only when the poll found it readable.
        InputOf(i).mayRead = readable;
        const int most = sip->stats == SIP_REGISTERING ? 1 : std::max(sip->MaxRcvBlockNum, 1);
        HandlePktFromLine(i, most);
        // A pass cut short by the line's budget leaves the rest of the read
        // for the next pass, and a spent input waits for the line's next
        // bytes: the blocks gathered wait with it, so that a message longer
        // than one pass's budget or one read is still written in one piece
        // and answered once.
        if (!LineInputWaiting(i)) AwaitLineBytes(i);
    }
    KrnlBusyFlag() = 1;
}

void OnPktReady(int sipIdx) {
    const std::span<std::uint8_t> pkt = RcvBufOf(sipIdx);
    const UD_HEAD head = HeadOf(pkt);
    const std::span<std::uint8_t> whole = pkt.first(static_cast<std::size_t>(head.PktLen));
    uDLog(whole, 'F');
    const bool msgBlock = head.Pkt == MSGBLOCK && (head.Type == UD_BUFMSG || head.Type == UD_FILEMSG ||
                                                   head.Type == UD_EVENTMSG);
    if (!msgBlock) SettleGatheredBlocks();
    switch (head.Type) {
    case UD_BEAT:
        Recv_uBeat(sipIdx);
        break;
    case UD_REG:
        r_uRemoteReg(sipIdx, whole);
        break;
    case UD_ACCEPT:
        r_uRemAccept(sipIdx, whole);
        break;
    case UD_REJ:
        r_uRemREJ(sipIdx, whole, head.AckCode);
        break;
    case UD_BUFMSG:
    case UD_FILEMSG:
    case UD_CHECK:
    case UD_EVENTMSG:
        OnMsgPkt(sipIdx, whole, head);
        break;
    case UD_BEATREQ:
        Recv_uBeatRequest(sipIdx);
        if (DbgHere()) WriteDbgLog(3, kDbgPktRecv, "Recv_uBeatRequest end.");
        break;
    case UD_SECSESSION:
        ContinueSecSession(sipIdx, whole);
        break;
    case UD_DISPATCH:
        ClusMsgCtl_OnDispatchPause(head.ClusName, head.RcvQName, head.src, head.Pkt);
        break;
    default:
        ErrHere(3);
        WriteSysLog("OnPktReady type=%d not expected!", head.Type);
        break;
    }
}
