// Beats keep a quiet line alive; a beat request asks the peer for one.
#include <array>

#include "kernel/kernel_steps.h"
#include "kernel/kernel_trace.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/sip_hooks.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The packet is a zeroed head with no body, and zo_send's result is passed back for the caller to
// judge.
int SendBare(int sipIdx, std::uint8_t type) {
    std::array<std::uint8_t, kUdHeadSize> pkt{};
    BuildHeadOnly(pkt, type, PeerOf(*SipRow(sipIdx)), View().Krnl.Ctrl->Sys.LocalNodeName);
    return zo_send(sipIdx, pkt);
}

}  // namespace

void Send_uBeat(int sipIdx) {
    CallSipHook(sipIdx, SipHookSlot::BeforeSndBeat);
    // A failed send is only logged; the AfterSndBeat hook runs either way, so the hooks stay
    // paired.
    if (SendBare(sipIdx, UD_BEAT) < 0) {
        ErrHere(19);
        WriteSysLog("Send_uBeat: zo_send error, idx=%d [%s]", sipIdx, PeerOf(*SipRow(sipIdx)));
    }
    CallSipHook(sipIdx, SipHookSlot::AfterSndBeat);
}

void Recv_uBeat(int sipIdx) {
    CallSipHook(sipIdx, SipHookSlot::BeforeHandleBeat);
    SIP* sip = SipRow(sipIdx);
    // A beat puts the line back to connected whatever state it was in. The two timers are only
    // logged here, not changed.
    sip->stats = SIP_CONNECTED;
    if (DbgHere())
        WriteDbgLog(3, kDbgBeat, "Recv_uBeat: idx=%d [%s] stats=%d remT=%d,beatT=%d", sipIdx, PeerOf(*sip),
                    sip->stats, sip->RemTimeToFail, sip->RemTimeToSnd);
    CallSipHook(sipIdx, SipHookSlot::AfterHandleBeat);
}

void Recv_uBeatRequest(int sipIdx) {
    const SIP* sip = SipRow(sipIdx);
    if (DbgHere())
        WriteDbgLog(3, kDbgBeat, "Recv_uBeatRequest: idx=%d [%s] stats=%d remT=%d,beatT=%d", sipIdx, PeerOf(*sip),
                    sip->stats, sip->RemTimeToFail, sip->RemTimeToSnd);
    // The answer is an ordinary beat with its usual hooks; the line's own state is left as it was.
    Send_uBeat(sipIdx);
}

void TestLineIfNeed(int sipIdx) {
    SIP* sip = SipRow(sipIdx);
    if (!IsRegistered(*sip) || sip->NeedTestLine == 0) return;
    const int sent = SendBare(sipIdx, UD_BEATREQ);
    if (sent < 0) {
        ErrHere(19);
        WriteSysLog("TestLineIfNeed: zo_send error, SipIdx=%d [%s]", sipIdx, PeerOf(*sip));
    }
    // The request flag is cleared only once the packet was taken. After an error, or a result that
    // is neither negative nor kSendTaken, it stays set and the next call tries again.
    if (sent != kSendTaken) return;
    sip->NeedTestLine = 0;
    if (DbgHere())
        WriteDbgLog(3, kDbgBeat, "TestLineIfNeed: zo_send suc: SipIdx=%d [%s] stats=%d remT=%d,beatT=%d", sipIdx,
                    PeerOf(*sip), sip->stats, sip->RemTimeToFail, sip->RemTimeToSnd);
}
