// DoTimer: every TimeV seconds of real time, the monitors count their timers
// down by the time that really passed.
#include "kernel/kernel_trace.h"
#include "kernel/process/kernel_clock.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/process/zord.h"
#include "kernel/requests/kept_answers.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr int32_t kTicksPerCounterWrite = 600;

KernelTimerState g_timer;

void RunMonitors() {
    // Blocks read from a line and not yet written count as received in
    // their descriptor: written first, so that no answer the monitors send
    // again names a block that is not stored, and no expiry ends a
    // reception under them.
    SettleGatheredBlocks();
    // First: a getter retried below must not overtake its reader's older answers.
    WriteKeptAnswers();
    Moni_UpNode();
    Moni_DnNode();
    MoniMsgsSnd();
    MoniMsgAckInAllSip();
    MoniMsgs();
    CheckEventQue();
}

bool ReadClock(int32_t* now) {
    if (KernelNow(now)) return true;
    ErrHere(-1);
    WriteSysLog("DoTimer: time error.");
    return false;
}

}  // namespace

KernelTimerState& KernelTimer() { return g_timer; }

TimerOutcome RunTimer(KernelTimerState& state, int32_t timeV, bool gateway, const TimerSteps& steps) {
    int32_t now = 0;
    if (!ReadClock(&now)) return TimerOutcome::TimeError;
    // A signed 32-bit difference: a clock set back gives a negative one.
    const auto elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(state.LastTick));
    if (elapsed < 0) {
        ErrHere(-1);
        WriteSysLog("DoTime: %u < %u sys time must have been changed back.", static_cast<unsigned>(now),
                    static_cast<unsigned>(state.LastTick));
        state.LastTick = now;
        return TimerOutcome::ClockBack;
    }
    if (elapsed < timeV) return TimerOutcome::NotDue;
    const int32_t interval = state.LastTick == 0 ? timeV : elapsed;
    if (!ReadClock(&now)) return TimerOutcome::TimeError;
    state.KrnlTimeIntval = interval;
    state.LastTick = now;
    if (DbgHere()) WriteDbgLog(4, kDbgTimer, "DoTime: KrnlTimeIntval = %d.", state.KrnlTimeIntval);

    if (steps.Monitors) steps.Monitors();
    TimerOutcome outcome = TimerOutcome::Tick;
    if (++state.TickCount % kTicksPerCounterWrite == 0) {
        state.TickCount = 0;
        if (steps.StoreCounters) steps.StoreCounters();
        outcome = TimerOutcome::TickStoredCounters;
    }
    if (gateway && steps.ClusterTimer) steps.ClusterTimer();
    return outcome;
}

void DoTimer() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return;
    static constexpr TimerSteps kSteps{RunMonitors, WriteSndPersistHead, ClusMsgCtl_OnTimer};
    RunTimer(g_timer, ctrl->Sys.TimeV, ctrl->Sys.GateWay != 0, kSteps);
}
