#include "monitor/moni_rollback_requests.h"

#include <algorithm>

#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

constexpr std::int32_t kMonitorAnswerType = 0;  // the monitor's program-table slot

std::uint32_t ClockMillis() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Each request gets its own stamp, so that an answer to an earlier one
// (this monitor's or one before it, whose answers may still come) is not
// taken for it. Stamps follow the system-wide clock, and rise by one when
// requests come faster than it ticks.
std::int32_t NextQueryStamp() {
    static std::uint32_t last = ClockMillis() - 1;
    const std::uint32_t now = ClockMillis();
    last = static_cast<std::int32_t>(now - last) > 0 ? now : last + 1;
    return static_cast<std::int32_t>(last);
}

}  // namespace

bool RollbackRequests::Ask(int row, std::int32_t txState) {
    if (Out(row)) return true;
    APP_QUE req{};
    req.mtype = kQueMtypeRequest;
    req.rtype = kMonitorAnswerType;
    req.RgsLoc = row;
    req.Command = AQCMD_ROLLBACK;
    req.TxFlag = txState;
    req.timeout = kRollbackWaitSeconds;
    req.bufHead = req.bufTail = kNoLink;  // no data
    req.QueryTime = NextQueryStamp();
    if (T_QueWrite(View().QOUT, &req, sizeof req) != 0) {
        ErrHere(-1);
        WriteSysLog("TransInfoClear:write qout fail!");
        return false;
    }
    requests_[row] = {req.QueryTime, std::nullopt};
    return true;
}

bool RollbackRequests::Out(int row) const {
    const auto it = requests_.find(row);
    return it != requests_.end() && !it->second.rolledBack;
}

bool RollbackRequests::AnyOut() const {
    return std::ranges::any_of(requests_, [](const auto& entry) { return !entry.second.rolledBack; });
}

void RollbackRequests::Record(std::int32_t row, std::int32_t stamp, bool rolledBack) {
    const auto it = requests_.find(row);
    if (it == requests_.end() || it->second.stamp != stamp || it->second.rolledBack) return;  // a late answer
    it->second.rolledBack = rolledBack;
}

void RollbackRequests::AwaitAnswers(std::chrono::steady_clock::time_point deadline) {
    while (AnyOut()) {
        // Short waits, so that a stop is noticed.
        const bool wait = std::chrono::steady_clock::now() < deadline && KrnlPrgStopFlag() == 0;
        APP_QUE ans{};
        if (T_QueRead(View().QAUX, &ans, sizeof ans, kMonitorAnswerType, wait ? 1 : 0) > 0) {
            Record(ans.RgsLoc, ans.QueryTime, ans.Command == kAnsRollbackOk);
            continue;
        }
        if (!wait || LastCode() != kBqsErrNotFound) return;
    }
}

RollbackRequests::Answer RollbackRequests::TakeAnswer(int row) {
    const auto it = requests_.find(row);
    if (it == requests_.end() || !it->second.rolledBack) return Answer::kNone;
    const bool rolledBack = *it->second.rolledBack;
    requests_.erase(it);
    return rolledBack ? Answer::kRolledBack : Answer::kRefused;
}

void RollbackRequests::Retain(std::span<const int> rows) {
    std::erase_if(requests_, [&](const auto& entry) { return std::ranges::find(rows, entry.first) == rows.end(); });
}
