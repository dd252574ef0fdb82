/*
 * Moves a single listen token between tasks, with one semaphore per task so that the holder can
 * choose who gets it next. AccessListen takes the unit of the task's own member and marks the
 * record; GiveListen posts the member of the chosen task and clears the mark. The connection
 * counts kept by AddConn and DelConn decide when and to whom it passes. InitAll must succeed
 * first, as the calls that take a task index records_ unchecked.
 */
#include "clibroker/listen_ctrl.h"

#include <atomic>
#include <vector>

#include "clibroker/cipc.h"
#include "clibroker/clilog.h"

namespace clibroker {
namespace {

// Counts are written by their own task and read by the holder: a stale read
// only moves the token to a slightly worse choice.
std::int32_t Load(std::int32_t& word) { return std::atomic_ref(word).load(std::memory_order_relaxed); }
void Store(std::int32_t& word, std::int32_t value) { std::atomic_ref(word).store(value, std::memory_order_relaxed); }

}  // namespace

int ListenControl::InitAll(std::span<SockListenCtrlRecord> records, const std::string& keyPath, int clientsValve) {
    std::vector<std::int32_t> initial(records.size(), 0);
    // One unit in the whole set is what keeps the token single.
    if (!initial.empty()) initial[0] = 1;
    const int members = static_cast<int>(records.size());
    set_ = csem_create(keyPath.c_str(), kListenSemId, members, initial.data());
    if (set_ < 0) {
        CliErrHere(kCliErrListenSem);
        CliErrLog("csem_create(%s, %d) failed", keyPath.c_str(), members);
        return -1;
    }
    records_ = records;
    // HasPermission starts at 0 even for task 0, which still has to take its unit through
    // AccessListen.
    for (int k = 0; k < members; ++k) records_[k] = {k, 0, clientsValve, 0, set_, k};
    return 0;
}

bool ListenControl::AddConn(int task) {
    SockListenCtrlRecord& r = records_[task];
    // A load and a store, not an atomic add: correct as long as each task changes its own count
    // only. With a valve of 100, going from 99 to 100 returns true.
    Store(r.ConnCount, Load(r.ConnCount) + 1);
    return Load(r.ConnCount) >= r.ClientsValve;
}

void ListenControl::DelConn(int task) {
    SockListenCtrlRecord& r = records_[task];
    Store(r.ConnCount, Load(r.ConnCount) - 1);
}

bool ListenControl::HasListen(int task) const { return records_[task].HasPermission != 0; }

int ListenControl::AccessListen(int task, bool poll) {
    SockListenCtrlRecord& r = records_[task];
    // The holder has already used up its unit, so taking it again with waiting would block it on
    // itself.
    if (r.HasPermission != 0) return 0;
    if (CliDbgHere()) CliDbgLog(5, kCliDbgTask, "listenctrl id= %d access listen wait flag = %d", task, poll ? 1 : 0);
    const int taken = csem_p(r.SemSet, r.Member, poll ? CSEM_P_NOWAIT : CSEM_P_WAIT);
    if (taken < 0) {
        CliErrHere(kCliErrListenP);
        CliErrLog("csem_p failed id=%d, offset=%d", r.SemSet, r.Member);
        return -1;
    }
    if (taken == 1) return 1;
    r.HasPermission = 1;
    if (CliDbgHere()) CliDbgLog(3, kCliDbgTask, "listenctrl(id= %d) has accessed listen permission", task);
    return 0;
}

// To be called by the holder only, as HasPermission is not checked and a post from another task
// would add a second token. With a valve of 100 and counts 100, 40, 40, task 1 gets it: the
// comparison is strict, so the first of equals wins.
int ListenControl::GiveListen(int task) {
    SockListenCtrlRecord& holder = records_[task];
    if (Load(holder.ConnCount) < holder.ClientsValve) return 0;
    int chosen = task;
    for (int k = 0; k < static_cast<int>(records_.size()); ++k)
        if (Load(records_[k].ConnCount) < Load(records_[chosen].ConnCount)) chosen = k;
    // No task has fewer connections, so the token stays here and someone keeps listening.
    if (chosen == task) return 0;
    const SockListenCtrlRecord& next = records_[chosen];
    if (csem_v(next.SemSet, next.Member) != 0) {
        CliErrHere(kCliErrListenV);
        CliErrLog("csem_v failed id=%d, offset=%d", next.SemSet, next.Member);
        return -1;
    }
    if (CliDbgHere()) CliDbgLog(3, kCliDbgTask, "listenctrl(id= %d) give listen permission to listenctrl(id = %d)", task, chosen);
    // Cleared after the post succeeded, so a failed csem_v leaves the token with its holder.
    holder.HasPermission = 0;
    return 0;
}

// May run twice, as the destructor calls it again: by then records_ is empty and set_ is -1. The
// records themselves are not owned here and are not freed.
void ListenControl::DestroyAll() {
    for (SockListenCtrlRecord& r : records_) {
        Store(r.ConnCount, 0);
        r.SemSet = -1;
    }
    if (set_ >= 0) csem_remove(set_);
    set_ = -1;
    records_ = {};
}

}  // namespace clibroker
