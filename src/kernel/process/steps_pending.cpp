// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include "kernel/kernel_steps.h"
#include <algorithm>

#include "kernel/link/check_round.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/link/snd_slot.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

namespace {

// Sends the queued system packets of a list in order while the line takes
// them; a sent packet's slot goes back to the free list. True when one was
// tried.
bool SendSysList(SndSys* rows, LinkHead& queued, LinkHead& free, int sipIdx) {
    bool tried = false;
    for (int n = 0, s = queued.Head; s >= 0 && s < queued.Limit && n < queued.Limit; ++n) {
        const std::span<std::uint8_t> buf = SndPktBuf(rows[s].PktBuf);
        if (buf.size() < kUdHeadSize) return tried;
        const auto len = static_cast<std::size_t>(std::clamp<int>(HeadOf(buf).PktLen, kMinPktLen,
                                                                  static_cast<int>(buf.size())));
        tried = true;
        if (zo_send(sipIdx, buf.first(len)) != kSendTaken) return tried;
        const int next = DoubleLinkGetNextNode(rows, &queued, s);
        DoubleLinkRemoveByIndex(rows, &queued, s);
        SingleLinkAddToHead(rows, &free, s);
        s = next;
    }
    return tried;
}

}  // namespace

// System packets (interim until the system-packet turns land): a window's
// turn and a default queue's turn send their queued packets in order.
void SearchInSndSys(SndTurn& turn) {
    SND_WIN& win = *turn.win;
    auto* rows = reinterpret_cast<SndSys*>(View().Msg.SndSys) + win.SndSysPtr;
    if (SendSysList(rows, win.SysLinkHandle, win.FreeSysLinkHandle, turn.sipIdx)) turn.sent = true;
}
void TrySndDefaultQue(int defaultQueIdx) {
    DefaultQue& q = reinterpret_cast<DefaultQue*>(View().Msg.DefaultQue)[defaultQueIdx];
    q.TurnFlag = 0;
    const ANP* anp = AnpRow(defaultQueIdx);
    const SIP* sip = anp != nullptr && anp->index >= 1 ? SipRow(anp->index) : nullptr;
    if (sip == nullptr || (sip->stats != SIP_CONNECTED && sip->stats != SIP_SPECIAL_TEST)) return;
    auto* rows = reinterpret_cast<SndSys*>(View().Msg.SndSys) + q.SndSysPtr;
    SendSysList(rows, q.SysLinkHandle, q.FreeSysLinkHandle, anp->index);
}
void WriteSndPersistHead() {}

// Line loss and routing; queued system packets and default queues age
// nothing yet.
void ClearLine(int) {}
void zor_onrouted(int, std::span<std::uint8_t>) {}
void MoniSndSys(SndMoni&) {}
void MoniDefaultSys(int) {}

// Cluster message control.
void zor_clus_ongetmsg(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void zor_clus_ongetcheck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnCheckAck(int sipIdx, std::span<std::uint8_t> packet) { zor_ongetmsg(sipIdx, packet); }
void ClusMsgCtl_OnDispatchPause(const char*, const char*, const char*, int) {}
int ClusMsgCtl_Init() { return 0; }
void ClusMsgCtl_Run() {}
void ClusMsgCtl_OnTimer() {}
