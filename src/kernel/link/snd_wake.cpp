// Link work that runs when there is work, not on the timer: a window whose
// line came up (or changed) starts its reset at once, and one whose reset or
// check was answered resumes sending in the same pass instead of waiting for
// the send-window monitor's next tick. The tick still times everything out.
#include <algorithm>
#include <chrono>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/lines.h"
#include "kernel/link/snd_slot.h"
#include "kernel/records/sched_records.h"
#include "node/segments.h"

namespace {

// What decides whether a window may send, as it stood after the last look.
struct WinState {
    std::int32_t sipIdx = kNoLink;
    std::int32_t lineStats = -1;
    std::int32_t rstFlag = 0;
    std::int32_t waitCheckAck = 0;
    std::int32_t suspended = 0;
    std::uint32_t priorResets = 0;  // bit p: priority p has a reset pending or is suspended

    bool operator==(const WinState&) const = default;
};

WinState StateOf(int winIdx, const SND_WIN& win, const SendQueueRecord& que) {
    WinState state;
    state.sipIdx = win.SipIndex;
    const SIP* sip = win.SipIndex >= 1 ? SipRow(win.SipIndex) : nullptr;
    state.lineStats = sip != nullptr ? sip->stats : -1;
    state.rstFlag = win.RstFlag;
    state.waitCheckAck = win.WaitCheckAck;
    state.suspended = win.SuspendFlag;
    for (int p = 0; p < que.PriorNum && p < kPriorityRowsPerQueue; ++p) {
        const PriorityCtl* prior = PriorityCtlRow(winIdx, p);
        if (prior != nullptr && (prior->RstFlag != kRstNone || prior->SuspendFlag != 0)) state.priorResets |= 1U << p;
    }
    return state;
}

std::vector<WinState> g_seen;

using Clock = std::chrono::steady_clock;
constexpr auto kRefusalPause = std::chrono::milliseconds(20);
// Per window: when its checks may go again after a refusal (none: epoch).
std::vector<Clock::time_point> g_pausedUntil;
int g_pausing = 0;

// True for a window whose pause has just ended (it is forgotten).
bool PauseEnded(int winIdx, Clock::time_point now) {
    if (g_pausing == 0 || static_cast<std::size_t>(winIdx) >= g_pausedUntil.size()) return false;
    Clock::time_point& until = g_pausedUntil[static_cast<std::size_t>(winIdx)];
    if (until == Clock::time_point{} || now < until) return false;
    until = {};
    --g_pausing;
    return true;
}

// Windows whose state changed since the last look get the monitor's step
// now; a window that stays as it was waits for the tick, so nothing is
// asked twice between ticks. True when a window was given the step.
bool ResumeChangedSndWins() {
    const MsgShmView& msg = View().Msg;
    if (msg.Head == nullptr || msg.SndWin == nullptr || msg.SendQueue == nullptr) return false;
    bool resumed = false;
    const int windows = msg.Head->SndQueNum;
    g_seen.resize(static_cast<std::size_t>(std::max(windows, 0)));
    const Clock::time_point time = g_pausing > 0 ? Clock::now() : Clock::time_point{};
    for (int w = 0; w < windows; ++w) {
        const SND_WIN* win = SndWinRow(w);
        if (win == nullptr) continue;
        WinState& seen = g_seen[static_cast<std::size_t>(w)];
        const WinState now = StateOf(w, *win, msg.SendQueue[w]);
        const bool pauseOver = PauseEnded(w, time);
        if (now == seen && !pauseOver) continue;
        const bool mayResume = pauseOver || now.suspended != 0 || now.priorResets != 0 || now.rstFlag != kRstNone;
        if (mayResume && (now.lineStats == SIP_CONNECTED || now.lineStats == SIP_SPECIAL_TEST)) {
            ResumeSndWin(w);
            resumed = true;
        }
        seen = StateOf(w, *win, msg.SendQueue[w]);
    }
    return resumed;
}

}  // namespace

void PauseSndWinChecks(int winIdx) {
    if (winIdx < 0) return;
    if (static_cast<std::size_t>(winIdx) >= g_pausedUntil.size())
        g_pausedUntil.resize(static_cast<std::size_t>(winIdx) + 1);
    Clock::time_point& until = g_pausedUntil[static_cast<std::size_t>(winIdx)];
    if (until == Clock::time_point{}) ++g_pausing;
    until = Clock::now() + kRefusalPause;
}

bool SndWinChecksPaused(int winIdx) {
    return g_pausing > 0 && winIdx >= 0 && static_cast<std::size_t>(winIdx) < g_pausedUntil.size() &&
           Clock::now() < g_pausedUntil[static_cast<std::size_t>(winIdx)];
}

bool SndWinChecksPausing() { return g_pausing > 0; }

void SendWhatIsDue() {
    ResumeChangedSndWins();
    MoniMsgAckInAllSip();
    zor_send();
    // A window that took its line in this pass sends its reset check now.
    if (ResumeChangedSndWins()) zor_send();
    // What the lines took in this step (acknowledgements of the blocks just
    // read, blocks, checks) leaves together now, not after the pass's other
    // work.
    TrySending();
}
