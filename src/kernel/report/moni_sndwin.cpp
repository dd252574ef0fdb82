// The send-window monitor: per tick, the reset states of every window with
// a line and of its priorities (a reset check goes out when one is due, an
// unanswered one is asked again), the ageing of every slot in flight, and
// the suspension lifted where nothing holds it.
#include "kernel/kernel_steps.h"
#include "kernel/link/snd_slot.h"
#include "kernel/process/zord.h"
#include "kernel/report/moni_timer.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int kDbgMoni = 0x10;

void TakeCheckId(SND_WIN& win) {
    win.CheckId[0] = win.MaxMsgReqTime;
    win.CheckId[1] = win.MaxMsgReqId;
}

void ForgetCheck(SND_WIN& win) {
    win.WaitCheckAck = 0;
    win.CheckId[0] = 0;
}

enum class Hold { None, Suspended, Ended };

// One tick of a reset state, a window's or a priority's: a wanted reset
// starts its check when its time is due (start: false when no check could be
// opened, which ends the step); a check sent and not answered in time is
// forgotten (lost) and the reset wanted again at once.
template <class Start, class Lost>
Hold StepReset(std::int32_t& rst, std::int32_t& rem, std::int32_t elapsed, Start start, Lost lost) {
    if (rst != kRstWanted && rst != kRstSent) return Hold::None;
    DecRemTime(rem, elapsed);
    if (rem != 0) return Hold::Suspended;
    if (rst == kRstWanted) return start() ? Hold::Suspended : Hold::Ended;
    lost();
    rst = kRstWanted;
    rem = 0;
    return Hold::Suspended;
}

// Step of the window's own reset state.
Hold MoniWinReset(SndMoni& moni, std::int32_t elapsed) {
    SND_WIN& win = *moni.win;
    if (win.RstFlag == kRstWanted)
        for (int p = 0; p < moni.que->PriorNum && p < kPriorityRowsPerQueue; ++p)
            if (PriorityCtl* prior = PriorityCtlRow(moni.winIdx, p)) {
                prior->RstFlag = kRstNone;
                prior->RstRemTm = -1;
            }
    return StepReset(
        win.RstFlag, win.RstRemTm, elapsed,
        [&] {
            if (win.WaitCheckAck != 0) return true;
            if (InitCheckPkt(moni, 1, kNoLink) != 0) {
                ErrHere(2);
                WriteSysLog("MoniSndWin: InitCheckPkt not suc.");
                return false;
            }
            TakeCheckId(win);
            return true;
        },
        [&] {
            if (DbgHere()) WriteDbgLog(4, kDbgMoni, "MoniSndWin: wait rst ack time out.");
            ForgetCheck(win);
        });
}

// Step of a priority's reset state.
Hold MoniPriorityReset(SndMoni& moni, std::int32_t elapsed) {
    SND_WIN& win = *moni.win;
    PriorityCtl& prior = *moni.prior;
    return StepReset(
        prior.RstFlag, prior.RstRemTm, elapsed,
        [&] {
            if (win.WaitCheckAck != 0 || moni.checkSysIdx >= 0) return true;
            if (InitCheckPkt(moni, 0, moni.priorIdx) != 0) {
                ErrHere(2);
                WriteSysLog("MoniPriorityCtl: InitCheckPkt not suc.");
                return false;
            }
            TakeCheckId(win);
            return true;
        },
        [&] {
            ErrHere(-1);
            WriteSysLog("MoniPriorityCtl: wait rst ack time out. SndWinIdx = %d, SndQName = [%s], PrioritityIdx = %d.",
                        moni.winIdx, moni.que->QueSndName, moni.priorIdx);
            ForgetCheck(win);
        });
}

// One priority: its reset state, then every slot in flight. True when the
// priority stays suspended.
bool MoniPriorityCtl(SndMoni& moni, std::int32_t elapsed) {
    const Hold hold = MoniPriorityReset(moni, elapsed);
    if (hold == Hold::Ended) return true;
    PriorityCtl& prior = *moni.prior;
    // A slot step that suspends the priority sets the flag again.
    if (hold == Hold::None) prior.SuspendFlag = 0;
    moni.priorNeedCheck = 0;
    ForEachInFlight(moni.winIdx, prior, [&](int s, SndMsg& slot) {
        moni.slotIdx = s;
        moni.slot = &slot;
        moni.desIdx = slot.MsgIndexInSndQ;
        moni.des = SndDesRow(moni.winIdx, moni.desIdx);
        MoniSndMsg(moni, elapsed);
        return true;
    });
    if (moni.priorNeedCheck != 0) prior.SuspendFlag = 1;
    return prior.SuspendFlag != 0;
}

void MoniSndWin(int winIdx, std::int32_t elapsed) {
    SndMoni moni;
    moni.win = SndWinRow(winIdx);
    if (moni.win == nullptr) return;
    SND_WIN& win = *moni.win;
    moni.sip = win.SipIndex >= 1 ? SipRow(win.SipIndex) : nullptr;
    if (moni.sip == nullptr || (moni.sip->stats != SIP_CONNECTED && moni.sip->stats != SIP_SPECIAL_TEST)) return;
    moni.winIdx = winIdx;
    moni.sipIdx = win.SipIndex;
    moni.que = &View().Msg.SendQueue[winIdx];

    MoniSndSys(moni);
    const Hold hold = MoniWinReset(moni, elapsed);
    if (hold == Hold::Ended) return;
    for (int p = 0; p < moni.que->PriorNum && p < kPriorityRowsPerQueue; ++p) {
        moni.prior = PriorityCtlRow(winIdx, p);
        if (moni.prior == nullptr) continue;
        moni.priorIdx = p;
        MoniPriorityCtl(moni, elapsed);
    }
    if (moni.checkSysIdx >= 0) win.WaitCheckAck = 1;
    if (hold == Hold::None && moni.winNeedCheck == 0) win.SuspendFlag = 0;
}

}  // namespace

void MoniMsgsSnd() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SendQueue == nullptr) return;
    const std::int32_t elapsed = KernelTimer().KrnlTimeIntval;
    for (int w = 0; w < msg.Head->SndQueNum; ++w) MoniSndWin(w, elapsed);
}
