// The per-tick supervision of the lines: countdowns, connects and
// reconnects, login and receive time-outs, beats, and the monitor's
// on-demand control of up-node lines through the ANP tag.
#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/sip_hooks.h"
#include "kernel/process/zord.h"
#include "node/log.h"

namespace {

// Stops at exactly 0, which the callers test for as expiry. With an interval of 5, a remaining 3
// becomes 0, not -2. A negative value means the countdown is off, and it stays as it is.
std::int32_t CountDown(std::int32_t remaining) {
    if (remaining <= 0) return remaining;
    const std::int32_t left = remaining - KernelTimer().KrnlTimeIntval;
    return left > 0 ? left : 0;
}

void CountDownBoth(int sipIdx, SIP& sip) {
    TestLineIfNeed(sipIdx);
    sip.RemTimeToSnd = CountDown(sip.RemTimeToSnd);
    sip.RemTimeToFail = CountDown(sip.RemTimeToFail);
}

// Beats and the receive time-out of a registered permanent line; true when
// the line was closed.
bool BeatOrTimeOut(int sipIdx, SIP& sip, const char* format) {
    if (!IsRegistered(sip) || !IsPermanent(sip)) return false;
    if (sip.RemTimeToSnd == 0) Send_uBeat(sipIdx);
    // The socket is looked at after the beat, so a line that lost it while sending is not closed a
    // second time.
    if (sip.sockid == 0 || sip.RemTimeToFail != 0) return false;
    ErrHere(5);
    WriteSysLog(format, sipIdx, PeerOf(sip), SockAddrToStr(sip.SockAddr));
    CloseSockId(sipIdx, 0);
    return true;
}

void MoniUpLine(int i, SIP& sip) {
    ANP* anp = AnpRow(i);
    if (sip.FailFlag != 0 || sip.stats == SIP_STOPPED || anp == nullptr || anp->tag == kAnpTagIdle ||
        anp->tag == kAnpTagClosed)
        return;
    // The tag moves to closed after the close, and from then on the check above returns before the
    // countdowns run, so the line does not reconnect while the tag stays so.
    if (anp->tag == kAnpTagCloseAsked) {
        zor_lineonclose(i);
        anp->tag = kAnpTagClosed;
        return;
    }
    if (DbgHere())
        WriteDbgLog(3, kDbgLineMoni, "Moni_UpNode idx=%d stats=%d remT=%d beatT=%d sid=%d", i, sip.stats,
                    sip.RemTimeToFail, sip.RemTimeToSnd, static_cast<int>(sip.sockid));
    CountDownBoth(i, sip);
    // Without a socket, RemTimeToSnd is the wait before the next connect, loaded from ConnWaitTime
    // when the line closed or the connect failed. With a wait of 10 and an interval of 5, the
    // second tick connects.
    if (sip.sockid == 0) {
        if (sip.RemTimeToSnd == 0) InitConnUp(i);
        return;
    }
    // InitConnUp loaded RemTimeToFail with ConnTime, so 0 here means that the connect took too
    // long.
    if (sip.stats == SIP_CONNECTING && sip.RemTimeToFail == 0) {
        if (DbgHere()) WriteDbgLog(1, kDbgLineMoni, "Moni_UpNode: connect timeout, idx=%d name=[%s]", i, PeerOf(sip));
        CloseSockId(i, 0);
        CallSipHook(i, SipHookSlot::AfterConnectFail);
    } else if (sip.stats == SIP_REGISTERING && sip.RemTimeToFail == 0) {
        ErrHere(5);
        WriteSysLog("Moni_UpNode: reg timeout, idx=%d name=[%s]", i, PeerOf(sip));
        CloseSockId(i, 0);
        CallSipHook(i, SipHookSlot::AfterRegFail);
    } else {
        BeatOrTimeOut(i, sip, "Moni_UpNode: rcv timeout, idx=%d name=[%s] %s");
    }
}

void MoniDnLine(int i, SIP& sip) {
    if (sip.sockid == 0 || sip.stats == SIP_FREE) return;
    if (DbgHere())
        WriteDbgLog(3, kDbgLineMoni, "Moni_DnNode idx=%d stats=%d remT=%d beatT=%d sid=%d", i, sip.stats,
                    sip.RemTimeToFail, sip.RemTimeToSnd, static_cast<int>(sip.sockid));
    CountDownBoth(i, sip);
    // The limit was set to kDnRegSeconds when the connection was accepted.
    if (sip.stats == SIP_REGISTERING && sip.RemTimeToFail == 0) {
        ErrHere(5);
        WriteSysLog("Moni_DnNode: reg timeout, idx=%d name=[%s] %s", i, PeerOf(sip), SockAddrToStr(sip.SockAddr));
        CloseSockId(i, 0);
        return;
    }
    BeatOrTimeOut(i, sip, "Moni_DnNode: rcv timeout, idx=%d name=[%s] %s");
}

}  // namespace

void Moni_UpNode() {
    for (int i = 1; i <= UpNodeCount(); ++i)
        if (SIP* sip = SipRow(i)) MoniUpLine(i, *sip);
}

void Moni_DnNode() {
    for (int i = UpNodeCount() + 1; i < LineCount(); ++i)
        if (SIP* sip = SipRow(i)) MoniDnLine(i, *sip);
}
