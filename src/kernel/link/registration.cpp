// The login of a down node to its up node: UD_REG from the connecting side,
// UD_ACCEPT or UD_REJ from the accepting side. The accepting side
// authenticates before it closes anything.
#include <algorithm>
#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/sip_hooks.h"
#include "kernel/requests/requests_seams.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/segments.h"
#include "platform/tcp_socket.h"

namespace {

// Both sides of the comparison are cut at this many characters, so neither password needs a
// terminator within them, and characters beyond the 16th do not count.
constexpr std::size_t kPasswordCompared = 16;

const System& Sys() { return View().Krnl.Ctrl->Sys; }

// Registration and its acceptance tell the peer how many requests per send
// window this node's receive history keeps, so that the peer's windows fit
// before their first block instead of learning it from refusals.
void PutRcvHistNum(UD_HEAD& head) {
    // The clamp comes before the cast because a plain cast would wrap: 70000 would turn into 4464,
    // whereas it is sent as 65535. A negative setting is sent as 0.
    const auto entries = static_cast<std::uint16_t>(std::clamp(Sys().RcvHistoryMsgNum, 0, 0xFFFF));
    // High byte first, whatever the host's byte order: 300 goes out as 1 and 44, and
    // TakeRcvHistNum builds 1 * 256 + 44 from them.
    head.RcvHistNum[0] = static_cast<std::uint8_t>(entries >> 8);
    head.RcvHistNum[1] = static_cast<std::uint8_t>(entries & 0xFF);
}

// Used by both sides: the accepting one reads the number from UD_REG, the connecting one from
// UD_ACCEPT.
void TakeRcvHistNum(int sipIdx, const UD_HEAD& head) {
    SetPeerRcvHistory(sipIdx, head.RcvHistNum[0] << 8 | head.RcvHistNum[1]);
}

// The peer's name is read from the line's row during the call, so the row must describe the peer
// before the report is raised.
void RaiseConnReport(const ReportCode& code, int sipIdx) {
    ZorReport report;
    FillReport(&report, code, sipIdx, PeerOf(*SipRow(sipIdx)));
    PutZorReport(&report);
}

// An answer to a registration: the names swapped.
std::array<std::uint8_t, kUdHeadSize> AnswerTo(std::uint8_t type, const UD_HEAD& reg) {
    // A registration from A to B is answered with dest A and src B. The caller may still change
    // the head before sending.
    std::array<std::uint8_t, kUdHeadSize> pkt{};
    BuildHeadOnly(pkt, type, reg.src, reg.dest);
    return pkt;
}

// The reason travels in the head's AckCode, so the reject needs no body. A failed send is logged
// and the line is closed all the same.
void s_uRemREJ(int sipIdx, int reason, const UD_HEAD& reg) {
    auto pkt = AnswerTo(UD_REJ, reg);
    UD_HEAD head = HeadOf(pkt);
    head.AckCode = static_cast<std::int16_t>(reason);
    PutHead(pkt, head);
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "s_uRemREJ, idx=%d [%s]->[%s]", sipIdx, LogSafeField(head.src).c_str(),
                                 LogSafeField(head.dest).c_str());
    if (zo_send(sipIdx, pkt) < 0) {
        ErrHere(19);
        WriteSysLog("s_uRemREJ: zo_send error, idx=%d [%s]", sipIdx, LogSafeField(reg.src).c_str());
    }
    const SIP* sip = SipRow(sipIdx);
    if (sip->sockid == 0) return;
    // The reject must reach the peer before the connection ends: a reset
    // would throw it away, and the peer would retry for ever.
    platform::CloseAfterSent(static_cast<int>(sip->sockid));
    // This comes after CloseAfterSent, which needs the socket number from the row.
    CloseSockId(sipIdx, 0);
}

// The connect report goes out only when the accept was sent. A failed send closes the line
// instead, so no report announces a node that never got its answer.
void s_uRemAccept(int sipIdx, const UD_HEAD& reg) {
    auto pkt = AnswerTo(UD_ACCEPT, reg);
    UD_HEAD head = HeadOf(pkt);
    PutRcvHistNum(head);
    PutHead(pkt, head);
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "s_uRemAccept, idx=%d [%s]->[%s]", sipIdx, LogSafeField(reg.dest).c_str(),
                                 LogSafeField(reg.src).c_str());
    if (zo_send(sipIdx, pkt) < 0) {
        ErrHere(19);
        WriteSysLog("s_uRemAccept: zo_send error, idx=%d [%s]", sipIdx, LogSafeField(reg.src).c_str());
        if (SipRow(sipIdx)->sockid != 0) CloseSockId(sipIdx, 0);
        return;
    }
    RaiseConnReport(kRptDnConnect, sipIdx);
}

// The first other line that holds the name: -1 none. An empty name never
// matches.
int FindSipName(int sipIdx, const char* name) {
    if (name[0] == '\0') return -1;
    for (int i = 0; i < LineCount(); ++i) {
        const SIP* other = SipRow(i);
        // The line's own row is left out, as it may already hold the name. The comparison is
        // bounded by the field, so a name that fills PeerName without a terminator still matches.
        if (i != sipIdx && std::strncmp(other->PeerName, name, sizeof other->PeerName) == 0) return i;
    }
    return -1;
}

// A name already on another line: a down-node line is closed for the new
// login; the node itself or an up node is a conflict. 0 or kRejNameConflict.
int CheckSIPName(int sipIdx, const char* name) {
    const int other = FindSipName(sipIdx, name);
    const SIP* sip = SipRow(sipIdx);
    if (other >= 0) {
        ErrHere(20);
        WriteSysLog("CheckSIPName error, idx=%d %s [%s] connect, idx=%d [%s] already exist", sipIdx,
                    SockAddrToStr(sip->SockAddr), LogSafe(name).c_str(), other, LogSafe(name).c_str());
        // The older line stays untouched here, and the caller turns the code into a reject for the
        // new one.
        if (!IsDnLine(other)) return kRejNameConflict;
        // The old line has to go before TakeRegistration writes the name into the new row, or two
        // rows would carry the same name.
        CloseSockId(other, 0);
    }
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "CheckSIPName, idx=%d %s is [%s]", sipIdx, SockAddrToStr(sip->SockAddr),
                                 LogSafe(name).c_str());
    return 0;
}

// Letter 'E' goes through ErrHere, other letters through LogHere. The name comes from the peer, so
// it passes through LogSafe before it reaches the log.
void LogLogin(char letter, int code, int sipIdx, const char* outcome, const char* name) {
    if (letter == 'E') ErrHere(code); else LogHere(letter, code);
    WriteSysLog("CheckDnNodeLogin: %s, idx=%d [%s] name=[%s]", outcome, sipIdx, PeerOf(*SipRow(sipIdx)),
                LogSafe(name).c_str());
}

// Where the down node's record names an address, the line must come from it.
bool FromConfiguredAddress(int sipIdx, const DownNodeRecord& down) {
    // An empty address in the record puts no limit on where the node connects from.
    if (down.DownNodeIP[0] == '\0') return true;
    // One byte longer than the field and zeroed, so an address that fills the field is still
    // terminated.
    char ip[sizeof down.DownNodeIP + 1] = {};
    std::memcpy(ip, down.DownNodeIP, sizeof down.DownNodeIP);
    in_addr expected{};
    // A configured name that cannot be resolved refuses the login; it does not count as "no
    // address configured".
    if (!platform::ResolveHost(ip, true, &expected)) return false;
    return std::memcmp(&expected, SipRow(sipIdx)->SockAddr.Addr, sizeof expected) == 0;
}

// Call this only after CheckDnNodeLogin and CheckSIPName have both returned 0, because it
// overwrites the line's settings with the peer's. Limits and buffer sizes are crossed: what the
// peer receives is what this side sends, and the reverse.
void TakeRegistration(int sipIdx, const REG& reg) {
    SIP* sip = SipRow(sipIdx);
    sip->LineType = reg.LineType;
    sip->Beattimev = reg.Beattimev;
    sip->Deadtimev = reg.Deadtimev;
    sip->MaxUnitNum = reg.MaxUnitNum;
    std::memcpy(sip->PeerName, reg.MyName, sizeof sip->PeerName);
    // A peer's 0 would stop the line: at least one packet per pass each way.
    sip->MaxSndBlockNum = std::max<std::int32_t>(reg.MaxRcvBlockNum, 1);
    // A peer that offers to send 8 blocks and receive 0 leaves this row with MaxRcvBlockNum 8 and
    // MaxSndBlockNum 1.
    sip->MaxRcvBlockNum = std::max<std::int32_t>(reg.MaxSndBlockNum, 1);
    sip->SystemSndBufSize = static_cast<std::int32_t>(reg.SystemRcvBufSize);
    sip->SystemRcvBufSize = static_cast<std::int32_t>(reg.SystemSndBufSize);
    // Zero or less leaves the socket's send buffer as it is. If the call fails, the login goes on
    // with the old buffer and only the log tells.
    if (sip->SystemSndBufSize > 0 && !platform::SetSendBuffer(static_cast<int>(sip->sockid), sip->SystemSndBufSize)) {
        ErrHere(-1);
        WriteSysLog("r_uRemoteReg: setsockopt SO_SNDBUF %d error, idx=%d", sip->SystemSndBufSize, sipIdx);
    }
    // Set last, when the row is complete. From here on r_uRemoteReg refuses another UD_REG on this
    // line with kRejStatus.
    sip->stats = SIP_CONNECTED;
}

}  // namespace

// The code arrives from the peer and may hold any value, so unknown ones get the default text and
// the caller can print the result without a null check.
const char* RejectReasonText(int reason) {
    switch (reason) {
    case kRejUpNameWrong: return "up node not configured correct";
    case kRejNotConfigured: return "Not configured on up node,Quit!!!";
    case kRejPassword: return "Password Invalid";
    case kRejStatus: return "Status error";
    case kRejNameConflict: return "Name Conflict";
    case kRejDisabled: return "Disable By UpNode,Quit!!!";
    default: return "Cheating Me!";
    }
}

void s_uRemoteReg(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    const System& sys = Sys();
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "s_uRemoteReg, idx=%d [%s]->[%s]", sipIdx, sys.LocalNodeName, PeerOf(*sip));
    std::array<std::uint8_t, kRegPktLen> pkt{};
    // BuildHeadOnly takes a span of exactly one head, so only the front of the packet is passed.
    // The whole length is put into PktLen afterwards.
    BuildHeadOnly(std::span(pkt).first<kUdHeadSize>(), UD_REG, PeerOf(*sip), sys.LocalNodeName);
    // HeadOf gives a copy, so the changes count only once PutHead has written it back.
    UD_HEAD head = HeadOf(pkt);
    head.PktLen = kRegPktLen;
    PutRcvHistNum(head);
    PutHead(pkt, head);
    // Zeroed first, so that bytes no field below fills go out as 0.
    REG reg{};
    reg.LineType = sip->LineType;
    // The row keeps wider numbers than the packet: these values must fit 16 bits, or the peer
    // would get only their low part.
    reg.Beattimev = static_cast<std::uint16_t>(sip->Beattimev);
    reg.Deadtimev = static_cast<std::uint16_t>(sip->Deadtimev);
    reg.MaxUnitNum = static_cast<std::uint16_t>(sip->MaxUnitNum);
    reg.MaxSndBlockNum = static_cast<std::uint16_t>(sip->MaxSndBlockNum);
    reg.MaxRcvBlockNum = static_cast<std::uint16_t>(sip->MaxRcvBlockNum);
    reg.SystemSndBufSize = static_cast<std::uint32_t>(sip->SystemSndBufSize);
    reg.SystemRcvBufSize = static_cast<std::uint32_t>(sip->SystemRcvBufSize);
    PutName(reg.MyName, sys.LocalNodeName);
    PutName(reg.Alias, sys.LocalAliasName);
    PutName(reg.UpName, PeerOf(*sip));
    PutName(reg.PassWD, sys.LocalPassword);
    std::memcpy(pkt.data() + kRegOffset, &reg, sizeof reg);
    // The packet is already built here, so a hook that changes the line's row no longer changes
    // what is sent.
    CallSipHook(sipIdx, SipHookSlot::BeforeInitReg);
    if (zo_send(sipIdx, pkt) < 0) {
        ErrHere(19);
        WriteSysLog("s_uRemoteReg: zo_send error, idx=%d [%s]", sipIdx, PeerOf(*sip));
    }
    // This hook runs whether or not the send worked; a failed send is only logged here and the
    // line stays as it is.
    CallSipHook(sipIdx, SipHookSlot::AfterInitReg);
}

// Returns 0 or the kRej code of the first check that fails, and changes no line. The order is own
// name, up-node name, record, status, address, password, so a disabled node with a wrong password
// gets kRejDisabled.
int CheckDnNodeLogin(int sipIdx, const REG& reg) {
    const System& sys = Sys();
    if (reg.MyName[0] == '\0') {
        LogLogin('E', 3, sipIdx, "no own name", reg.MyName);
        return kRejNotConfigured;
    }
    if (std::strncmp(reg.UpName, sys.LocalNodeName, sizeof reg.UpName) != 0) {
        LogLogin('E', 3, sipIdx, "wrong up-node name", reg.UpName);
        return kRejUpNameWrong;
    }
    const DownNodeRecord* down = nullptr;
    for (int d = 0; d < DownNodeCount(); ++d) {
        const DownNodeRecord& row = View().Krnl.DownNode[d];
        // The first empty name ends the table, even if the count is larger; records behind such a
        // gap are not found.
        if (row.DownName[0] == '\0') break;
        if (std::strncmp(row.DownName, reg.MyName, sizeof row.DownName) == 0) {
            down = &row;
            break;
        }
    }
    if (down == nullptr) {
        LogLogin('E', 3, sipIdx, "not a configured down node", reg.MyName);
        return kRejNotConfigured;
    }
    if (down->DownStatus != 0) {
        LogLogin('E', 3, sipIdx, "not active", reg.MyName);
        return kRejDisabled;
    }
    if (!FromConfiguredAddress(sipIdx, *down)) {
        LogLogin('E', 3, sipIdx, "not from the configured address", reg.MyName);
        // The peer gets the same code as an unknown node; only the local log names the address as
        // the cause.
        return kRejNotConfigured;
    }
    // A record without a password accepts the node whatever PassWD holds. This is logged each
    // time, unlike a password match, which shows only in the debug log.
    if (down->DownPassword[0] == '\0') {
        LogLogin('I', 0, sipIdx, "no password needed", reg.MyName);
        return 0;
    }
    if (std::strncmp(down->DownPassword, reg.PassWD, kPasswordCompared) == 0) {
        if (DbgHere()) WriteDbgLog(1, kDbgReg, "CheckDnNodeLogin: accepted, idx=%d name=[%s]", sipIdx, reg.MyName);
        return 0;
    }
    LogLogin('E', 3, sipIdx, "wrong password", reg.MyName);
    return kRejPassword;
}

// Needs a packet of at least kRegOffset plus the size of REG, since the body is copied out without
// a length check here. The login is checked, then stored in the row, then answered.
void r_uRemoteReg(int sipIdx, std::span<const std::uint8_t> packet) {
    const UD_HEAD head = HeadOf(packet);
    REG reg;
    std::memcpy(&reg, packet.data() + kRegOffset, sizeof reg);
    SIP* sip = SipRow(sipIdx);
    CallSipHook(sipIdx, SipHookSlot::BeforeHandleReg);
    // A second UD_REG on a connected line ends up here, and s_uRemREJ closes that connection. The
    // peer's r_uRemREJ does not stop its line for kRejStatus.
    if (sip->stats != SIP_REGISTERING) {
        ErrHere(20);
        WriteSysLog("r_uRemoteReg: stats error,idx=%d %s name=[%s] stats=%d", sipIdx, SockAddrToStr(sip->SockAddr),
                    LogSafeField(reg.MyName).c_str(), sip->stats);
        s_uRemREJ(sipIdx, kRejStatus, head);
        return;
    }
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "r_uRemoteReg, idx=%d [%s]->[%s]", sipIdx, LogSafeField(head.src).c_str(),
                                 LogSafeField(head.dest).c_str());
    int reason = CheckDnNodeLogin(sipIdx, reg);
    // Only a login that passed gets this far: a wrong password sent under a connected node's name
    // leaves the existing line up.
    if (reason == 0) reason = CheckSIPName(sipIdx, reg.MyName);
    if (reason != 0) {
        s_uRemREJ(sipIdx, reason, head);
        return;
    }
    TakeRegistration(sipIdx, reg);
    TakeRcvHistNum(sipIdx, head);
    // The table row is looked up by name and can differ from the line number, so the line
    // remembers it in AnpIdx.
    const int anpIdx = GetANPLoc(reg.MyName);
    sip->AnpIdx = anpIdx;
    if (anpIdx < 0) {
        ErrHere(7);
        WriteSysLog("GetANPLoc [%s] can't find in ANP table.", LogSafeField(reg.MyName).c_str());
        return;
    }
    // Row and line are marked connected before UD_ACCEPT leaves, so the state is in place when the
    // peer starts to send.
    SetANP(anpIdx, SIP_CONNECTED, sipIdx);
    s_uRemAccept(sipIdx, head);
    CallSipHook(sipIdx, SipHookSlot::AfterHandleReg);
}

void r_uRemAccept(int sipIdx, std::span<const std::uint8_t> packet) {
    const UD_HEAD head = HeadOf(packet);
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "r_uRemAccept idx=%d [%s]->[%s]", sipIdx, LogSafeField(head.src).c_str(),
                                 LogSafeField(head.dest).c_str());
    TakeRcvHistNum(sipIdx, head);
    SipRow(sipIdx)->stats = SIP_CONNECTED;
    // On the connecting side the ANP row and the line share one number, so no lookup by name is
    // needed.
    SetANP(sipIdx, SIP_CONNECTED, sipIdx);
    RaiseConnReport(kRptUpConnect, sipIdx);
    CallSipHook(sipIdx, SipHookSlot::AfterRegSuc);
}

void r_uRemREJ(int sipIdx, std::span<const std::uint8_t> packet, int reason) {
    const UD_HEAD head = HeadOf(packet);
    if (DbgHere()) WriteDbgLog(1, kDbgReg, "r_uRemREJ idx=%d [%s]->[%s]", sipIdx, LogSafeField(head.src).c_str(),
                                 LogSafeField(head.dest).c_str());
    // Closed before the state is set below, so that SIP_STOPPED is the state that remains.
    CloseSockId(sipIdx, 0);
    SIP* sip = SipRow(sipIdx);
    // Wrong names, passwords and the like stop the line and set FailFlag. After kRejStatus the
    // line keeps the state the close gave it.
    if (reason != kRejStatus) {
        sip->stats = SIP_STOPPED;
        sip->FailFlag = 1;
    }
    ErrHere(20);
    WriteSysLog("r_uRemREJ, idx=%d [%s] %s", sipIdx, PeerOf(*sip), RejectReasonText(reason));
    CallSipHook(sipIdx, SipHookSlot::AfterRegFail);
}
