// The send-window monitor: per tick, the reset states of every window with
// a line and of its priorities (the message checks' steps start a reset
// check when one is due and ask again for an unanswered one), the ageing of
// every slot in flight, and the suspension lifted where nothing holds it.
#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/snd_slot.h"
#include "kernel/link/sys_queue.h"
#include "kernel/process/zord.h"
#include "kernel/requests/requests_tables.h"
#include "node/segments.h"

namespace {

// A slot waiting for (or in) a check keeps its priority suspended, so that
// nothing overtakes it. So does one whose request block went out without an
// acknowledgement yet: the receiver may have refused or lost it, and after a
// check base it would take the priority's next request in its place.
bool HoldsPriority(const SndMsg& slot) {
    const bool requestUnanswered =
        (slot.CurStatus == kSndSending || slot.CurStatus == kSndAllSent) && slot.SndSeq > 0 && slot.AckSeq == 0;
    return requestUnanswered || slot.NeedCheck != 0 || slot.CurStatus == kSndNeedCheck ||
           slot.CurStatus == kSndReloaded || slot.CurStatus == kSndChecking || slot.CurStatus == kSndWaitNextCheck;
}

// One priority: its reset state (unless the window's own reset holds every
// priority), then every slot in flight. True when its reset state holds it.
bool MoniPriorityCtl(SndMoni& moni, bool winKept, std::int32_t seconds) {
    PriorityCtl& prior = *moni.prior;
    const bool kept = !winKept && MoniPriorityReset(moni, seconds);
    moni.priorNeedCheck = 0;
    ForEachInFlight(moni.winIdx, prior, [&](int s, SndMsg& slot) {
        moni.slotIdx = s;
        moni.slot = &slot;
        moni.desIdx = slot.MsgIndexInSndQ;
        moni.des = SndDesRow(moni.winIdx, moni.desIdx);
        MoniSndMsg(moni, seconds);
        if (HoldsPriority(slot)) moni.priorNeedCheck = 1;
        return true;
    });
    if (!kept && moni.priorNeedCheck == 0) prior.SuspendFlag = 0;
    return kept;
}

void MoniSndWin(int winIdx, std::int32_t seconds) {
    SndMoni moni;
    moni.win = SndWinRow(winIdx);
    if (moni.win == nullptr) return;
    SND_WIN& win = *moni.win;
    moni.sip = win.SipIndex >= 1 ? SipRow(win.SipIndex) : nullptr;
    if (moni.sip == nullptr || (moni.sip->stats != SIP_CONNECTED && moni.sip->stats != SIP_SPECIAL_TEST)) return;
    moni.winIdx = winIdx;
    moni.sipIdx = win.SipIndex;
    moni.que = &View().Msg.SendQueue[winIdx];

    if (seconds != kBetweenTicks) MoniSndSys(winIdx, seconds);
    bool winKept = MoniWinReset(moni, seconds);
    for (int p = 0; p < moni.que->PriorNum && p < kPriorityRowsPerQueue; ++p) {
        moni.prior = PriorityCtlRow(winIdx, p);
        if (moni.prior == nullptr) continue;
        moni.priorIdx = p;
        if (MoniPriorityCtl(moni, winKept, seconds)) winKept = true;
    }
    CloseCheckPkt(moni);
    if (!winKept && moni.winNeedCheck == 0) win.SuspendFlag = 0;
}

}  // namespace

void ResumeSndWin(int winIdx) { MoniSndWin(winIdx, kBetweenTicks); }

void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    const std::int32_t seconds = KernelTimer().KrnlTimeIntval;
    for (int d = 1; d <= DefaultQueCount(); ++d) MoniDefaultSys(d, seconds);
    for (int w = 0; w < msg.Head->SndQueNum; ++w) MoniSndWin(w, seconds);
}
