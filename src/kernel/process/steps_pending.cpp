// Placeholders of the steps whose modules are not built yet (kernel_steps.h):
// each does nothing and succeeds, so that the kernel starts, loops and stops.
// A module that lands takes its steps out of this file.
#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/sys_queue.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "node/segments.h"

// Monitors, reports and events.
int JudgeDiskSpace(const char*) { return 0; }
int LoadAllSndingMsgs() { return 0; }
// Of the send-window monitor (interim): the ageing of the queued system
// packets of default queues and windows, the reset states of each window and
// priority, the ageing of every slot in flight, and the suspension lifted
// when nothing keeps it.
void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    const std::int32_t seconds = KernelTimer().KrnlTimeIntval;
    for (int d = 1; d <= DefaultQueCount(); ++d) MoniDefaultSys(d, seconds);
    for (int w = 0; w < msg.Head->SndQueNum; ++w) {
        MoniSndSys(w, seconds);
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
