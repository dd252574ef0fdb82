/*
 * Tracks how long receivers have been refusing each message and, after 30 seconds, logs one
 * warning and reports it to the application. NoteHeldBack does all the work when a refusal
 * arrives; there is no timer, so a message that is not refused again is never reported. The map
 * belongs to this process and is trimmed before each insertion.
 */
#include "kernel/link/snd_held.h"

#include <chrono>
#include <map>
#include <tuple>

#include "kernel/link/snd_slot_report.h"
#include "node/log.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReportAfter = std::chrono::seconds(30);
// A message refused again after this long is held anew (its retries went
// through in between).
constexpr auto kForgetAfter = std::chrono::minutes(5);
constexpr std::size_t kKeptLimit = 4096;
constexpr int kWarnHeld = 18;

struct Held {
    Clock::time_point first;
    Clock::time_point last;
    bool reported = false;
};

using HeldKey = std::tuple<int, std::uint32_t, std::uint16_t, std::uint16_t>;
std::map<HeldKey, Held> g_held;

void ForgetStale(Clock::time_point now) {
    if (g_held.size() < kKeptLimit) return;
    std::erase_if(g_held, [now](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    // If dropping stale entries does not bring the map below 4096, all are dropped. Messages still
    // held then start a new 30 seconds and can be reported again.
    if (g_held.size() >= kKeptLimit) g_held.clear();
}

}  // namespace

void NoteHeldBack(const SndTurn& turn) {
    if (turn.des == nullptr) return;
    const Clock::time_point now = Clock::now();
    ForgetStale(now);
    const ZORMSG_ID& id = turn.des->MsgId;
    auto [at, fresh] = g_held.try_emplace(HeldKey{turn.winIdx, id.time, id.id, id.rgsLoc}, Held{now, now});
    Held& held = at->second;
    // Refusals at 0 s, 10 s and 400 s leave a gap of 390 s, above the 300 allowed, so the time
    // restarts at 400 and reported is cleared.
    if (!fresh && now - held.last > kForgetAfter) held = Held{now, now};
    held.last = now;
    if (held.reported || now - held.first < kReportAfter) return;
    held.reported = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - held.first).count();
    LogHere('W', kWarnHeld);
    WriteSysLog("message held back by the receiver for %lld s, still retrying, SndWinIdx = %d, MsgId = <%d,%d,%d>, "
                "MsgName = [%s].", static_cast<long long>(seconds), turn.winIdx, id.time, id.id, id.rgsLoc,
                turn.des->MsgName);
    ReportSndMsg(kRptHeldBack, turn);
}
