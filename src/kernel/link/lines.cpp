/*
 * Finds the rows and buffers of a line by index, sets its countdowns and ANP row, and takes it
 * through opening and closing. An opener stores the socket in the SIP row and then calls
 * zor_lineonopen, which clears what an earlier connection left. The closing functions here all end
 * in CloseSockId, which settles and releases what hangs on the line before the row changes state.
 * The tables are shared memory, so a lookup gives null or an empty span when the table is not
 * there or the index is out of range.
 */
#include "kernel/link/lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/line_input.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/requests/requests_seams.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/segments.h"
#include "platform/tcp_socket.h"

namespace {

// The stride is in bytes and is applied before the cast, so rows may be spaced wider than Row:
// index 3 starts 3 * stride bytes into the table.
template <class Row>
Row* RowOf(std::byte* table, int idx, int stride) {
    if (table == nullptr || idx < 0 || idx >= LineCount()) return nullptr;
    return reinterpret_cast<Row*>(table + static_cast<std::ptrdiff_t>(idx) * stride);
}

// Puts the peer's name in the report, so it must run before the name is wiped.
void RaiseLineReport(const ReportCode& code, int sipIdx, const SIP& sip) {
    ZorReport report;
    FillReport(&report, code, sipIdx, PeerOf(sip));
    PutZorReport(&report);
}

}  // namespace

// Gives 0 while the segment or its SIP table is missing. Loops up to this count use SipRow without
// a null check and rely on that.
int LineCount() {
    const KrnlShmView& krnl = View().Krnl;
    return krnl.Head == nullptr || krnl.SIP == nullptr ? 0 : krnl.Head->LineNum;
}
int UpNodeCount() { return View().Krnl.Head == nullptr ? 0 : View().Krnl.Head->UpNodeNum; }
int DownNodeCount() { return View().Krnl.Head == nullptr ? 0 : View().Krnl.Head->DownNodeNum; }

LineSndState* SndStateOf(int sipIdx) {
    return RowOf<LineSndState>(View().Krnl.LineSndState, sipIdx, kLineSndStateSize);
}
LineRcvState* RcvStateOf(int sipIdx) {
    return RowOf<LineRcvState>(View().Krnl.LineRcvState, sipIdx, kLineRcvStateSize);
}
std::span<std::uint8_t> SndBufOf(int sipIdx) {
    auto* buf = RowOf<std::uint8_t>(View().Krnl.LineSndBuf, sipIdx, kLineBufSize);
    return buf == nullptr ? std::span<std::uint8_t>{} : std::span<std::uint8_t>(buf, kLineBufSize);
}
std::span<std::uint8_t> RcvBufOf(int sipIdx) {
    auto* buf = RowOf<std::uint8_t>(View().Krnl.LineRcvBuf, sipIdx, kLineBufSize);
    return buf == nullptr ? std::span<std::uint8_t>{} : std::span<std::uint8_t>(buf, kLineBufSize);
}

// A line still connecting is not open: the select step watches it for the end of the connect, not
// for data.
bool IsLineOpen(const SIP& sip) {
    return sip.stats == SIP_CONNECTED || sip.stats == SIP_REGISTERING || sip.stats == SIP_SPECIAL_TEST;
}
bool IsRegistered(const SIP& sip) { return sip.stats == SIP_CONNECTED || sip.stats == SIP_SPECIAL_TEST; }
bool IsPermanent(const SIP& sip) { return sip.LineType != kLineTypeDycon && sip.LineType != kLineTypeDial; }

const char* PeerOf(const SIP& sip) {
    // The row is shared: a name that fills its field is shown cut, never
    // read past; it came from the peer, so it is shown escaped.
    static thread_local std::string name;
    // The text lasts until the next call on the same thread, so two peers cannot be named in one
    // log call: both arguments would show the same name.
    name = LogSafeField(sip.PeerName);
    return name.c_str();
}

namespace {

// Sets one countdown of a line, traced with the countdown's name.
void SetCountdown(int sipIdx, std::int32_t SIP::*countdown, const char* name, std::int32_t seconds) {
    SIP* sip = SipRow(sipIdx);
    if (sip == nullptr) {
        ErrHere(-1);
        WriteSysLog("%s idx=%d stats=%d : %d -> %d", name, sipIdx, -1, -1, seconds);
        return;
    }
    if (DbgHere())
        WriteDbgLog(3, kDbgLine, "%s idx=%d stats=%d : %d -> %d", name, sipIdx, sip->stats, sip->*countdown,
                    seconds);
    // A negative value switches the countdown off, and 0 counts as expired at the next look of the
    // supervision.
    sip->*countdown = seconds;
}

}  // namespace

void SetBeatT(int sipIdx, std::int32_t seconds) { SetCountdown(sipIdx, &SIP::RemTimeToSnd, "SetBeatT", seconds); }
void SetRemT(int sipIdx, std::int32_t seconds) { SetCountdown(sipIdx, &SIP::RemTimeToFail, "SetRemT", seconds); }

void SetANP(int anpIdx, std::uint8_t stats, int sipIdx) {
    if (DbgHere()) WriteDbgLog(3, kDbgLine, "SetANP(%d,%d,%d)", anpIdx, stats, sipIdx);
    ANP* anp = AnpRow(anpIdx);
    if (anp == nullptr) return;
    anp->stats = stats;
    anp->index = sipIdx;
    // A negative index unties the row from its line, and the alias goes with it.
    if (sipIdx < 0) anp->Alias[0] = '\0';
}

int GetANPLoc(const char* name) {
    // With 2 up nodes and 3 down nodes, rows 0 to 5 are searched.
    const int rows = UpNodeCount() + DownNodeCount() + 1;
    for (int r = 0; r < rows; ++r) {
        const ANP* anp = AnpRow(r);
        // An empty name finds nothing; without that test it would match the first row that has no
        // name. The comparison stays within the field, so a name that fills it needs no NUL.
        if (anp != nullptr && name[0] != '\0' && std::strncmp(anp->name, name, sizeof anp->name) == 0) {
            if (DbgHere()) WriteDbgLog(3, kDbgLine, "GetANPLoc [%s] find ANP index=%d.", name, r);
            return r;
        }
    }
    return -1;
}

const char* SockAddrToStr(const SipSockAddr& addr) {
    // One buffer for all callers: the text must be used before the next call.
    static char text[48];
    // The port is in network order, high byte first: bytes 31 and 144 give 31 * 256 + 144 = 8080.
    const unsigned port = (static_cast<unsigned>(addr.Port[0]) << 8) | addr.Port[1];
    std::snprintf(text, sizeof text, "IP=%u.%u.%u.%u PORT=%d", addr.Addr[0], addr.Addr[1], addr.Addr[2],
                  addr.Addr[3], static_cast<int>(port));
    return text;
}

// The code is only logged. The steps go from what still needs the socket to what needs only the
// row: settle blocks, send held packets, clear the line's traces, close, then set the new state.
void CloseSockId(int sipIdx, int code) {
    SIP* sip = SipRow(sipIdx);
    if (sip == nullptr) return;
    // Blocks served from a line's input and not yet stored (the rest of a
    // read that a pass's budget cut short waits for them) are stored and
    // answered first, as they would have been one packet at a time. Their
    // answer may find the line broken and close it: that close did the rest.
    const auto socket = sip->sockid;
    SettleGatheredBlocks();
    // A changed sockid means the nested close has finished the work, and going on would repeat it.
    // A row that had no socket to begin with goes on, as GetFreeDnSip needs it cleaned.
    if (socket != 0 && sip->sockid != socket) return;
    if (DbgHere())
        WriteDbgLog(1, kDbgLine, "CloseSockId idx=%d [%s] %s sid=%d stat=%d code=%d", sipIdx, PeerOf(*sip),
                    SockAddrToStr(sip->SockAddr), static_cast<int>(sip->sockid), sip->stats, code);
    // Noted before the state is overwritten below; only the loss of a registered line is reported.
    const bool wasRegistered = IsRegistered(*sip);
    // Must come before the socket is closed, as these packets still go out on it.
    SendHeldOnClose(sipIdx);
    ClearLine(sipIdx);
    DropLineInput(sipIdx);
    platform::CloseSocket(static_cast<int>(sip->sockid));
    sip->sockid = 0;
    if (sipIdx == 0) {
        sip->stats = SIP_DISCONNECTED;
        SetANP(0, SIP_DISCONNECTED, -1);
    } else if (IsUpLine(sipIdx)) {
        SetANP(sipIdx, SIP_DISCONNECTED, -1);
        sip->stats = SIP_DISCONNECTED;
        // For an up line without a socket this is the wait before MoniUpLine reconnects.
        SetBeatT(sipIdx, sip->ConnWaitTime);
        SetRemT(sipIdx, -1);
        if (wasRegistered) RaiseLineReport(kRptUpLineDown, sipIdx, *sip);
    } else {
        // AnpIdx is -1 until a down node has logged in, and then no row has to change.
        if (sip->AnpIdx >= 0) SetANP(sip->AnpIdx, SIP_DISCONNECTED, -1);
        sip->stats = SIP_FREE;
        sip->AnpIdx = -1;
        SetBeatT(sipIdx, -1);
        SetRemT(sipIdx, -1);
        // Comes before the name is cleared, since the report carries it.
        if (wasRegistered) RaiseLineReport(kRptDnLineClose, sipIdx, *sip);
        std::memset(sip->PeerName, 0, sizeof sip->PeerName);
    }
}

int zor_lineonclose(int sipIdx) {
    if (DbgHere()) WriteDbgLog(3, kDbgLine, "zor_lineonclose idx=%d", sipIdx);
    CloseSockId(sipIdx, 0);
    return 0;
}

// Prepares a line whose socket is new. Returns 0 even when a row is missing, in which case nothing
// is reset.
int zor_lineonopen(int sipIdx) {
    if (DbgHere()) WriteDbgLog(3, kDbgLine, "zor_lineonopen idx=%d", sipIdx);
    SIP* sip = SipRow(sipIdx);
    LineSndState* snd = SndStateOf(sipIdx);
    LineRcvState* rcv = RcvStateOf(sipIdx);
    if (sip == nullptr || snd == nullptr || rcv == nullptr) return 0;
    // Packets go out as the scheduler hands them over: a block or an
    // acknowledgement held back by the socket would wait for the peer's
    // delayed acknowledgement, and the window with it.
    if (sip->sockid != 0 && !platform::SetNoDelay(static_cast<int>(sip->sockid))) {
        LogHere('W', 0);
        WriteSysLog("zor_lineonopen idx=%d [%s]: TCP_NODELAY refused, errno=%d", sipIdx, PeerOf(*sip), errno);
    }
    sip->WriteDetectFlag = 0;
    sip->NeedTestLine = 0;
    DropHeldPackets(sipIdx);
    // A packet half sent on the old connection must not go on in the new stream, where the peer
    // would take its tail for the start of a packet. The receive side starts from zero for the
    // same reason.
    snd->Length = 0;
    snd->Sent = 0;
    snd->BufSize = kLineBufSize;
    rcv->Received = 0;
    rcv->ReadyFlag = 0;
    DropLineInput(sipIdx);
    return 0;
}

// Called when the poll reports an invalid descriptor: tests each socket and closes only the bad
// ones, so the other lines carry on.
void CheckBadSocket() {
    if (DbgHere()) WriteDbgLog(1, kDbgLine, "CheckBadSocket!!!");
    for (int i = 0; i < LineCount(); ++i) {
        SIP* sip = SipRow(i);
        if (sip->sockid == 0 || !platform::IsBadSocket(static_cast<int>(sip->sockid))) continue;
        ErrHere(5006);
        WriteSysLog("CheckBadSocket idx=%d sid=%d name=%s %s", i, static_cast<int>(sip->sockid), PeerOf(*sip),
                    SockAddrToStr(sip->SockAddr));
        CloseSockId(i, 0);
    }
}

void CloseAllSocket() {
    if (DbgHere()) WriteDbgLog(1, kDbgLine, "CloseAllSocket!!!");
    for (int i = 0; i < LineCount(); ++i)
        if (SipRow(i)->sockid != 0) CloseSockId(i, 0);
}

// Sockets need no library start or stop here.
int SockStartup() { return 0; }
void SockCleanup() {}
