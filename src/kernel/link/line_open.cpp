// Opening lines: the listen socket on line 0, accepted down-node slots, and
// the connects of up-node lines.
#include <arpa/inet.h>

#include <cerrno>

#include <cstring>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/sip_hooks.h"
#include "node/log.h"
#include "node/segments.h"
#include "platform/accept_pause.h"
#include "platform/tcp_socket.h"

namespace {

// The lowest port accepted for listening: 100 is refused without trying the socket, and 101 is
// tried.
constexpr int kMinListenPort = 101;
// A new connection's time to register.
constexpr std::int32_t kDnRegSeconds = 120;

void StoreAddr(SIP& sip, const sockaddr_in& addr) {
    // The copies in both directions take sizeof(sockaddr_in) bytes, so a difference in size would
    // run past the field or leave part of it unset.
    static_assert(sizeof(SipSockAddr) == sizeof(sockaddr_in));
    std::memcpy(&sip.SockAddr, &addr, sizeof addr);
}

sockaddr_in LoadAddr(const SIP& sip) {
    sockaddr_in addr;
    std::memcpy(&addr, &sip.SockAddr, sizeof addr);
    return addr;
}

const UpNodeRecord* UpRecordOf(int sipIdx) {
    return IsUpLine(sipIdx) ? &View().Krnl.UpNode[sipIdx - 1] : nullptr;
}

// When no registered peer holds a slot, strangers hold them all: the one
// closest to its registration limit (the oldest) gives way, so that
// connections that never log in cannot lock the node's down nodes out.
int TakeOldestUnregistered() {
    int oldest = -1;
    for (int i = UpNodeCount() + 1; i < LineCount(); ++i) {
        const SIP* sip = SipRow(i);
        // One slot in any other state is enough to refuse: the new connection is then turned away
        // rather than given another's place.
        if (sip->stats != SIP_REGISTERING) return -1;
        // Each slot started with the same kDnRegSeconds, so less time left means an older
        // connection: of 90, 35 and 110 seconds left, the one with 35 goes. On a tie the lower
        // index goes.
        if (oldest < 0 || sip->RemTimeToFail < SipRow(oldest)->RemTimeToFail) oldest = i;
    }
    if (oldest < 0) return -1;
    LogHere('W', 0);
    WriteSysLog("Handle_Conn_Req: every slot waits for a login, idx=%d %s closed for a new connection", oldest,
                SockAddrToStr(SipRow(oldest)->SockAddr));
    // Leaves the row free and without a socket, so its index can be handed straight to the new
    // connection.
    CloseSockId(oldest, 0);
    return oldest;
}

// The first free down-node slot; a slot that lost its socket while not free
// is closed and taken. -1 when none is left.
int GetFreeDnSip() {
    for (int i = UpNodeCount() + 1; i < LineCount(); ++i) {
        SIP* sip = SipRow(i);
        if (sip->stats == SIP_FREE || sip->stats == SIP_INITIAL) return i;
        if (sip->sockid == 0) {
            // The full close also lets go of what the lost connection left behind, such as its ANP
            // row and the windows that still name this line.
            CloseSockId(i, 0);
            return i;
        }
    }
    return TakeOldestUnregistered();
}

// A down node without a password can be taken over by any peer that knows
// its name.
void WarnEmptyDownPasswords() {
    for (int d = 0; d < DownNodeCount(); ++d) {
        const DownNodeRecord& down = View().Krnl.DownNode[d];
        if (down.DownName[0] == '\0' || down.DownPassword[0] != '\0') continue;
        LogHere('W', 0);
        WriteSysLog("Down node [%.*s] has no DownPassword: any peer giving its name is accepted.",
                    static_cast<int>(sizeof down.DownName), down.DownName);
    }
}

}  // namespace

int init_prim_sock() {
    SIP* line0 = SipRow(0);
    if (line0 == nullptr) return -1;
    int result = 0;
    if (DownNodeCount() == 0) {
        if (DbgHere()) WriteDbgLog(1, kDbgLine, "init_prim_sock:No DownNodes,so dosen't listen\n");
    } else {
        WarnEmptyDownPasswords();
        const int port = View().Krnl.Ctrl->Sys.ListenPort;
        const int sid = port >= kMinListenPort ? InitListenSock(port) : -1;
        if (DbgHere()) WriteDbgLog(1, kDbgLine, "init_prim_sock port=%d sid=%d", port, sid);
        if (sid < 0) {
            ErrHere(5001);
            WriteSysLog("init_prim_sock port=%d error", port);
            result = -1;
        } else {
            line0->sockid = static_cast<std::uint32_t>(sid);
        }
    }
    line0->stats = SIP_CONNECTED;
    SetANP(0, SIP_CONNECTED, 0);
    return result;
}

namespace {
platform::AcceptPause g_listenPause;
}  // namespace

bool LineListenPaused() { return !g_listenPause.Listening(); }

// Takes at most one connection per call; others stay queued at the listen socket for later passes.
void Handle_Conn_Req() {
    SIP* line0 = SipRow(0);
    // Asked before the readiness check, so the end of an incident is logged even in a pass where
    // nobody connects.
    if (const auto ended = g_listenPause.Ended()) {
        LogHere('I', 0);
        WriteSysLog("Handle_Conn_Req: accept failed %ld times in %lld s; accepting again", ended->count,
                    platform::IncidentSeconds(*ended));
    }
    if (DownNodeCount() == 0 || line0 == nullptr || line0->sockid == 0 || !IsSockReadable(0)) return;
    CallSipHook(0, SipHookSlot::BeforeHandleConnect);
    sockaddr_in peer{};
    const int sid = platform::AcceptTcp(static_cast<int>(line0->sockid), &peer);
    if (sid < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        // Nothing was there to accept or a signal came in between: not a failure, so it does not
        // count towards a pause.
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
        // Paced or not, the failures of one incident are logged once.
        const platform::AcceptPause::Failure failure = g_listenPause.Failed(err);
        if (!failure.log) return;
        ErrHere(5004);
        WriteSysLog("Handle_Conn_Req:AcceptConnnect error %d, sid=%d%s; further failures are counted", err,
                    static_cast<int>(line0->sockid),
                    failure.shortage ? ", out of descriptors: not listening for a while" : "");
        return;
    }
    SipSockAddr addr;
    // Held in a local until a slot is chosen, since the row's old address is still needed for the
    // log line of a connection that gives way.
    std::memcpy(&addr, &peer, sizeof addr);
    // Chosen after the accept, so that a connection that finds no slot is closed. Left in the
    // queue, it would keep the listen socket readable and wake every pass.
    const int idx = GetFreeDnSip();
    if (idx < 0) {
        ErrHere(7);
        WriteSysLog("Handle_Conn_Req: run out of SIP, %s", SockAddrToStr(addr));
        platform::CloseSocket(sid);
        return;
    }
    SIP* sip = SipRow(idx);
    sip->sockid = static_cast<std::uint32_t>(sid);
    sip->SockAddr = addr;
    sip->stats = SIP_REGISTERING;
    // Until the login there is no ANP row and no name, so a close before then leaves the ANP table
    // alone and skips the cleanups that go by name.
    sip->AnpIdx = -1;
    std::memset(sip->PeerName, 0, sizeof sip->PeerName);
    sip->SecExitDefine = 0;
    // No beat is due before registration; MoniDnLine closes the slot if the time to register runs
    // out first.
    SetBeatT(idx, -1);
    SetRemT(idx, kDnRegSeconds);
    // Comes after sockid is stored, because it sets TCP_NODELAY on the socket in the row.
    zor_lineonopen(idx);
    if (DbgHere()) WriteDbgLog(1, kDbgLine, "Handle_Conn_Req OK, idx=%d %s", idx, SockAddrToStr(addr));
    CallSipHook(idx, SipHookSlot::AfterHandleConnect);
}

// Starts a connect and does not wait for it: Handle_Conn_Up finishes it once the socket turns
// writable, and MoniUpLine gives it up after ConnTime.
void InitConnUp(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    const UpNodeRecord* up = UpRecordOf(sipIdx);
    if (sip == nullptr || up == nullptr) return;
    if (DbgHere()) WriteDbgLog(1, kDbgLine, "InitConnUp BEGIN:idx=%d name=[%s]", sipIdx, PeerOf(*sip));
    CallSipHook(sipIdx, SipHookSlot::BeforeInitConnect);

    // A configured address wins over the node name, which is looked up only when NodeIP is empty.
    const bool dotted = up->NodeIP[0] != '\0';
    // One byte longer than the field and zeroed, so a value that fills the whole field still ends
    // in a NUL.
    char host[sizeof up->NodeIP + 1] = {};
    std::memcpy(host, dotted ? up->NodeIP : up->UpName, sizeof up->NodeIP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(up->ConnPort));
    int sid = -1;
    if (!platform::ResolveHost(host, dotted, &addr.sin_addr)) {
        ErrHere(-1);
        WriteSysLog(dotted ? "GetHostMessage: gethostbyaddr [%s] error!" : "GetHostMessage: gethostbyname [%s] error!",
                    host);
        // A host that does not resolve takes the line out of MoniUpLine, which skips lines with
        // this flag. A connect that fails to start leaves the flag alone and is tried again.
        sip->FailFlag = 1;
    } else {
        sid = platform::StartConnect(addr, sip->SystemSndBufSize, sip->SystemRcvBufSize);
    }
    if (sid < 0) {
        ErrHere(5002);
        WriteSysLog("InitConnUp error, idx=%d name=[%s] port=%d", sipIdx, PeerOf(*sip), up->ConnPort);
        // With no socket, this countdown is the wait until MoniUpLine tries again; the other one
        // is off, as there is no connect to time out.
        SetBeatT(sipIdx, sip->ConnWaitTime);
        SetRemT(sipIdx, -1);
        CallSipHook(sipIdx, SipHookSlot::AfterConnectFail);
        return;
    }
    SetBeatT(sipIdx, -1);
    SetRemT(sipIdx, sip->ConnTime);
    sip->sockid = static_cast<std::uint32_t>(sid);
    StoreAddr(*sip, addr);
    if (DbgHere())
        WriteDbgLog(1, kDbgLine, "InitConnUp SUC, idx=%d sid=%d %s", sipIdx, sid, SockAddrToStr(sip->SockAddr));
    // This state makes the select step watch the socket for writing, which is how the end of a
    // connect shows.
    sip->stats = SIP_CONNECTING;
    sip->SecExitDefine = 0;
    CallSipHook(sipIdx, SipHookSlot::AfterInitConnect);
}

// Turns a finished connect into an open line and begins the login. The line's buffers are reset
// before the first message is built, or the reset would throw that message away.
void DoConnUp(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    if (DbgHere())
        WriteDbgLog(1, kDbgLine, "DoConnUp, idx=%d sid=%d name=[%s]", sipIdx, static_cast<int>(sip->sockid),
                    PeerOf(*sip));
    sip->stats = SIP_REGISTERING;
    SetBeatT(sipIdx, -1);
    SetANP(sipIdx, SIP_REGISTERING, sipIdx);
    zor_lineonopen(sipIdx);
    CallSipHook(sipIdx, SipHookSlot::AfterConnectSuc);
    // With SecExitDefine set, the security session comes first and has ConnTime to get on.
    // Otherwise the registration is sent at once, with the failure countdown turned off before it.
    if (UpRecordOf(sipIdx)->SecExitDefine != 0) {
        SetRemT(sipIdx, sip->ConnTime);
        StartSecSession(sipIdx);
    } else {
        SetRemT(sipIdx, -1);
        s_uRemoteReg(sipIdx);
    }
}

void Handle_Conn_Up() {
    for (int i = 1; i <= UpNodeCount(); ++i) {
        SIP* sip = SipRow(i);
        // Writable is also reported for an error or a hang-up, so it says only that the connect
        // has ended, not that it succeeded.
        if (sip == nullptr || sip->sockid == 0 || sip->stats != SIP_CONNECTING || !IsSockWritable(i)) continue;
        if (platform::IsConnectDone(static_cast<int>(sip->sockid), LoadAddr(*sip))) {
            if (DbgHere())
                WriteDbgLog(1, kDbgLine, "Handle_Conn_Up:idx=%d stats=%d sid=%d find connect suc", i, sip->stats,
                            static_cast<int>(sip->sockid));
            DoConnUp(i);
        } else {
            // Sets the countdown to ConnWaitTime, after which MoniUpLine connects again.
            CloseSockId(i, 0);
        }
    }
}
