// How long the loop may sleep when nothing wakes it: until the timer's next
// tick, so that an idle kernel wakes once a tick. What the loop picks up
// every pass without anything to wake it (a copy done on the worker, owed
// acknowledgements, a gateway's checks to send, a listen socket resting, a
// full EVENT queue, a window's checks pausing after a refusal) keeps it
// looking at a short pace while it lasts.
#include <chrono>

#include "kernel/cluster/cluster_ctl.h"
#include "kernel/kernel_steps.h"
#include "kernel/process/zord.h"
#include "kernel/records/cluster_records.h"
#include "kernel/report/report.h"
#include "kernel/requests/requests_putfile.h"
#include "node/segments.h"

namespace {

constexpr int kPaceMs = 10;

bool SomethingPolled(const System& sys) {
    return HeldPutsPending() || AcksOwed() || LineListenPaused() || EventQueFullCount() > 0 || SndWinChecksPausing() ||
           (sys.GateWay != 0 && ClusCheckersOnList(kMsgCheckerChecking) > 0);
}

}  // namespace

int MsUntilTick(const KernelTimerState& state, std::int32_t timeV, std::chrono::system_clock::time_point now) {
    if (state.LastTick == 0) return 0;
    using namespace std::chrono;
    const auto due = system_clock::time_point(seconds(std::int64_t{state.LastTick} + timeV));
    const auto left = ceil<milliseconds>(due - now).count();
    // A clock set back would give a long wait: the timer notices it at its
    // next look, which comes no later than a tick from now.
    const std::int64_t longest = std::int64_t{timeV > 0 ? timeV : 1} * 1000;
    return static_cast<int>(left < 0 ? 0 : left > longest ? longest : left);
}

int LoopWaitMs() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr || SomethingPolled(ctrl->Sys)) return kPaceMs;
    return MsUntilTick(KernelTimer(), ctrl->Sys.TimeV, std::chrono::system_clock::now());
}
