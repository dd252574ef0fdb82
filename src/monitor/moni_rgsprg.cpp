// Registration rows of applications that died.
#include <unistd.h>

#include <chrono>
#include <vector>

#include "api/chain_return.h"
#include "api/chain_walk.h"
#include "api/held_chain.h"
#include "api/prgrun.h"
#include "kernel/app_codes.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "monitor/moni_clean.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_tables.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int32_t kStatusIdle = 2;

struct DeadRow {
    int row;
    int32_t pid;
    int32_t svrNo;
    int32_t status;
    bool kept;  // by an earlier round or monitor, whose rollback did not go through
};

// Looks at every row once under member 0: the dead are collected and
// marked gone, the live age. Nothing that waits runs under the member.
std::vector<DeadRow> ScanRgsRows() {
    std::vector<DeadRow> dead;
    SemHold lock(kSemPrgTbl);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("RgsPrgMoni Zor_SemP error, semid=%d", lock.set());
        return dead;
    }
    std::span<PrgRgsRow> rows = MoniRgsRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        PrgRgsRow& r = rows[k];
        if (r.PID == -1) continue;
        // A process started after the login is another one under a reused id.
        if (Check_Process(r.PID, r.LoginTime) != 0) {
            dead.push_back({static_cast<int>(k), r.PID, r.SvrNo, r.Status, r.ThreadId == kThreadIdGone});
            // Marked before any rollback is asked for it, so that a monitor
            // that starts after this one dies knows a request may be out.
            r.ThreadId = kThreadIdGone;
        } else if (r.Time >= 0)
            r.Time += kMoniRoundSeconds;
    }
    return dead;
}

// The kernel's notice that the application of row died; it answers nothing.
void SendApDead(int row) {
    APP_QUE que{};
    que.mtype = kQueMtypeRequest;
    que.RgsLoc = row;
    que.Command = AQCMD_APDEAD;
    que.bufHead = que.bufTail = kNoLink;  // no data
    if (T_QueWrite(View().QOUT, &que, sizeof que) != 0) {
        ErrHere(-1);
        WriteSysLog("RgsPrgMoni:write qout fail!");
    }
}

// Freed, the row would go to the next login, whose commit would end the
// dead process's transaction with its own. It stays taken by the dead pid
// until a later round's rollback goes through.
void LogKeptRow(const DeadRow& d) {
    if (d.kept) return;
    ErrHere(7);
    WriteSysLog("RgsPrgMoni row %d kept until the transaction of pid=%d is rolled back", d.row, d.pid);
}

// The kernel serves requests in order: an answer it wrote for the row
// before the rollback's is in QIN by now, and must not wait there for the
// row's next login.
void FreeDeadRow(const DeadRow& d) {
    ClearPrgAuxMsg(d.row);
    PrgTblClear(d.row, d.pid);
    SendApDead(d.row);
}

// The monitor's requests, for its whole life: one that got no answer in
// its round is still out in the next.
RollbackRequests g_rollbacks;

}  // namespace

void RgsPrgMoni() {
    const std::vector<DeadRow> dead = ScanRgsRows();
    std::vector<int> deadRows;
    for (const DeadRow& d : dead) deadRows.push_back(d.row);
    g_rollbacks.Retain(deadRows);

    std::vector<DeadRow> awaiting;
    for (const DeadRow& d : dead) {
        if (!d.kept) {
            ErrHere(7);
            WriteSysLog("RgsPrgMoni AP dead, id=%d pid=%d stat=%d", d.svrNo, d.pid, d.status);
        }
        // First: returning an answer's message writes a request for the row,
        // which forgets the chain the row holds. Both find nothing left of
        // what an earlier round of a kept row gave back.
        ClearHeldChain(d.row);
        ClearPrgAuxMsg(d.row);
        switch (AskRollback(g_rollbacks, d.row, d.kept)) {
            case RollbackStep::kNotNeeded:
                FreeDeadRow(d);
                break;
            case RollbackStep::kAsked:
                awaiting.push_back(d);
                break;
            case RollbackStep::kFailed:
                LogKeptRow(d);
                break;
        }
    }
    if (awaiting.empty()) return;

    g_rollbacks.AwaitAnswers(std::chrono::steady_clock::now() + std::chrono::seconds(kRollbackWaitSeconds));
    for (const DeadRow& d : awaiting) {
        if (RolledBack(g_rollbacks, d.row))
            FreeDeadRow(d);
        else
            LogKeptRow(d);
    }
}

int ClearPrgAuxMsg(int row) {
    int dropped = 0;
    APP_QUE ans{};
    while (T_QueRead(View().QIN, &ans, sizeof ans, row + kRgsTypeBase, 0) > 0) {
        ++dropped;
        // A message delivered to the dead reader is nobody's: back to its queue.
        if (ans.Command == kAnsGetOk && ans.bufNum > 0)
            ReturnToQueue(DeliveryOf(ans), row, false, "ClearPrgAuxMsg");
    }
    return dropped;
}

int ClearHeldChain(int row) {
    int pool = 0;
    int32_t head = kNoLink;
    bool inTx = false;
    if (!HeldChainOf(row, &pool, &head, &inTx)) return 0;
    BufChain chain;
    const BufPool units = ProcessBufPool(pool);
    int result = -1;
    if (!ChainFromHead(units, head, &chain)) {
        ErrHere(7);
        WriteSysLog("ClearHeldChain: row %d names no chain of %s at unit %d: left", row, units.name, head);
    } else if (pool == kRcvBufPool) {
        // The chain names no message: the kernel's notice of the death returns it.
        result = ReturnToQueue({chain, nullptr, inTx, -1, 0}, row, false, "ClearHeldChain");
    } else {
        result = ReleaseChain(units, chain);
        ErrHere(7);
        WriteSysLog("ClearHeldChain: row %d held %d SndBuf units of an unsent request, %s", row, chain.num,
                    result == 0 ? "released" : "not a chain: left");
    }
    DropHeldChain(row);
    return result;
}

int PrgTblClear(int row, int32_t pid) {
    SemHold lock(kSemPrgTbl);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("PrgTblClear Zor_SemP error, semid=%d", lock.set());
        return -1;
    }
    std::span<PrgRgsRow> rows = MoniRgsRows();
    if (row < 0 || static_cast<size_t>(row) >= rows.size()) return 0;
    PrgRgsRow& r = rows[static_cast<size_t>(row)];
    if (r.PID != pid) return 0;
    std::span<PrgRunRow> runs = MoniRunRows();
    if (r.RPtr >= 0 && static_cast<size_t>(r.RPtr) < runs.size()) {
        PrgRunRow& run = runs[static_cast<size_t>(r.RPtr)];
        PrgRunFreeInc(run, MoniProgram(r.RPtr)->ProgramMaxNum);
        if (r.Status == kStatusIdle)
            PrgRunWorkDec(run);
        else
            PrgRunReadyDec(run);
    }
    r.PID = -1;
    r.ThreadId = -1;
    r.RPtr = -1;
    return 0;
}
