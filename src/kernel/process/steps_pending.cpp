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

// Line loss and routing.
void ClearLine(int) {}
void zor_onrouted(int, std::span<std::uint8_t>) {}

// Monitors, reports and events.
int JudgeDiskSpace(const char*) { return 0; }
int LoadAllSndingMsgs() { return 0; }
// Of the send-window monitor (interim): the reset states of each window and
// priority, the ageing of every slot in flight, and the suspension lifted
// when nothing keeps it.
void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    const std::int32_t seconds = KernelTimer().KrnlTimeIntval;
    for (int w = 0; w < msg.Head->SndQueNum; ++w) {
        SndMoni moni;
        moni.win = SndWinRow(w);
        moni.sip = moni.win != nullptr && moni.win->SipIndex >= 1 ? SipRow(moni.win->SipIndex) : nullptr;
        if (moni.sip == nullptr || (moni.sip->stats != SIP_CONNECTED && moni.sip->stats != SIP_SPECIAL_TEST)) continue;
        moni.winIdx = w;
        moni.sipIdx = moni.win->SipIndex;
        moni.que = &msg.SendQueue[w];
        bool winKept = MoniWinReset(moni, seconds);
        for (int p = 0; p < msg.SendQueue[w].PriorNum && p < kPriorityRowsPerQueue; ++p) {
            moni.priorIdx = p;
            moni.prior = PriorityCtlRow(w, p);
            if (moni.prior == nullptr) continue;
            moni.priorNeedCheck = 0;
            const bool priorKept = !winKept && MoniPriorityReset(moni, seconds);
            ForEachInFlight(w, *moni.prior, [&](int s, SndMsg& slot) {
                moni.slotIdx = s;
                moni.slot = &slot;
                moni.desIdx = slot.MsgIndexInSndQ;
                moni.des = SndDesRow(w, moni.desIdx);
                MoniSndMsg(moni, seconds);
                // A slot waiting for (or in) a check keeps its priority
                // suspended, so nothing overtakes it.
                if (slot.NeedCheck != 0 || slot.CurStatus == kSndNeedCheck || slot.CurStatus == kSndReloaded ||
                    slot.CurStatus == kSndChecking || slot.CurStatus == kSndWaitNextCheck)
                    moni.priorNeedCheck = 1;
                return true;
            });
            if (!priorKept && moni.priorNeedCheck == 0) moni.prior->SuspendFlag = 0;
            winKept = winKept || priorKept;
        }
        CloseCheckPkt(moni);
        if (!winKept && moni.winNeedCheck == 0) moni.win->SuspendFlag = 0;
    }
}
int CheckEventQue() {
    EventQueFullCount() = 0;
    return 0;
}
// Of the per-tick monitor of all queues, the waiting getters' part: offers
// ready messages again where a getter matched but could not be served, and
// ages the getters.
void MoniMsgs() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr) return;
    for (int r = 0; r < msg.Head->RcvQueNum; ++r) {
        RetryMsgGetors(r);
        MoniMsgGetor(r, KernelTimer().KrnlTimeIntval);
    }
}
