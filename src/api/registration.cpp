/*
 * Records in shared memory which process and thread is logged in, and moves each program's
 * instance counts between free, ready and working as logins start, wait for messages and end.
 * DoCheckIn finds or takes a row and leaves its index in id->rgsLoc, which later calls use to
 * reach the row directly. The row's RPtr leads on to the program's counters; -1 means it has none.
 * Row and counters change together under one semaphore member, so no other holder sees them
 * disagree. DoCheckOut and the two receive calls index with rgsLoc unchecked, so the login must
 * have been verified before them.
 */
#include "api/registration.h"

#include <unistd.h>

#include <span>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/prgrun.h"
#include "api/sem_lock.h"
#include "node/ipcwrap.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int32_t kStatusReserved = 1;  // the monitor started the process, no login yet
// Idle here means logged in and outside a get; such a login is counted as working. A receiving one
// is counted as ready.
constexpr int32_t kStatusIdle = 2;
constexpr int32_t kStatusReceiving = 3;

// Gives an empty span when the tables are not there, so searches simply find nothing. Code that
// indexes the span needs a row number that was found or checked before.
std::span<PrgRgsRow> AppRows() {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.AllPrgRgs == nullptr || api.Head->ProcessNum <= 0) return {};
    return {api.AllPrgRgs, static_cast<size_t>(api.Head->ProcessNum)};
}

// The run row of a registration row, or null when it has none.
PrgRunRow* RunRow(int runIdx) {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.PrgRunTbl == nullptr) return nullptr;
    // The -1 of a row without a program fails this test too, so callers need to test only the
    // returned pointer.
    if (runIdx < 0 || runIdx >= api.Head->PrgTypeNum) return nullptr;
    return &api.PrgRunTbl[runIdx];
}

// ProgramMaxNum of the program at that index of the configuration.
int ProgramMax(int runIdx) {
    const KrnlShmView& krnl = View().Krnl;
    if (krnl.Head == nullptr || krnl.PrgMstTbl == nullptr) return 0;
    if (runIdx < 0 || runIdx >= krnl.Head->PrgTypeNum) return 0;
    // The run table and the configuration table are read with the same index, so a row's RPtr
    // serves for both.
    return krnl.PrgMstTbl[runIdx].ProgramMaxNum;
}

// The first free application row, taken for (pid, threadId); -1 when full.
int AllocPrgRgs(int pid, int threadId) {
    std::span<PrgRgsRow> rows = AppRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        // PID -1 marks a free row. The caller holds the semaphore member from this test until the
        // row is filled in, or two logins could take the same row.
        if (rows[k].PID != -1) continue;
        rows[k].PID = pid;
        rows[k].ThreadId = threadId;
        rows[k].RPtr = -1;
        return static_cast<int>(k);
    }
    return -1;
}

void SetPrgRgs(int row, int runIdx) {
    PrgRgsRow& r = AppRows()[static_cast<size_t>(row)];
    const PrgRunRow* run = RunRow(runIdx);
    r.RPtr = run ? runIdx : -1;
    r.Type = run ? run->Flag : 0;
    // DoCheckIn later compares SvrNo with the login's prgType, so it must hold the program's id.
    r.SvrNo = run ? run->Id : 0;
    r.LoginTime = ProcessStamp();
    r.Status = kStatusIdle;
    r.Time = 0;
}

// The message-id words stay with the row: ids of the slot never repeat.
void FreePrgRgs(int row) {
    PrgRgsRow& r = AppRows()[static_cast<size_t>(row)];
    // PID -1 alone makes the row free for AllocPrgRgs. Status, SvrNo and the times keep their old
    // values until the next login overwrites them.
    r.PID = -1;
    r.ThreadId = -1;
    r.RPtr = -1;
}

// The row the monitor reserved for a process it started (thread id 0, not
// logged in yet) when it was reserved for that program; -1 when none.
int FindReservedPrgRgs(int pid, int prgType) {
    std::span<const PrgRgsRow> rows = AppRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        const PrgRgsRow& r = rows[k];
        // For example, a row with PID 500, thread 0, status 1 and SvrNo 7 is found for a login of
        // process 500 as program 7, but not as program 8, which then goes on to take a new row.
        if (r.PID == pid && r.ThreadId == 0 && r.Status == kStatusReserved && r.SvrNo == prgType)
            return static_cast<int>(k);
    }
    return -1;
}

// The login takes over a reserved row: the monitor already counted the
// instance and filled in the program, so only the login's own fields change.
void AdoptPrgRgs(int row, int threadId) {
    PrgRgsRow& r = AppRows()[static_cast<size_t>(row)];
    // From here on FindPrgRgs and CheckRgsLoc match the row to this thread instead of the
    // placeholder 0.
    r.ThreadId = threadId;
    r.LoginTime = ProcessStamp();
    r.Status = kStatusIdle;
    r.Time = 0;
}

void TraceCounters(const char* step, const PrgRunRow& run) {
    ApiTrace({4}, "%s, free=%d,ready=%d,work=%d", step, run.FNum, run.RNum, run.WNum);
}

}  // namespace

// When the semaphore cannot be taken, held_ stays false and the destructor releases nothing; an
// unmatched release would let two holders in at once. Users must therefore test held() before they
// touch the tables.
PrgTblLock::PrgTblLock() : held_(Zor_SemP(View().SemSet, kSemPrgTbl) == 0) {}

PrgTblLock::~PrgTblLock() {
    if (held_) Zor_SemV(View().SemSet, kSemPrgTbl);
}

unsigned CurrentThreadId() { return static_cast<unsigned>(gettid()); }

int FindPrgRgs(int pid, int threadId) {
    // A freed row holds exactly this pair, so without the test a free row would be returned as a
    // login.
    if (pid == -1 && threadId == -1) return -1;
    std::span<const PrgRgsRow> rows = AppRows();
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k].PID == pid && rows[k].ThreadId == threadId) return static_cast<int>(k);
    return -1;
}

// A login ends up in one of two ways: it adopts a row reserved for its process, moving one
// instance from ready to working, or it takes a new row, moving one from free to working.
int DoCheckIn(ZOR_ID* id) {
    ApiTrace({4}, "DoCheckIn start");
    const int pid = static_cast<int>(id->prgPid);
    const int threadId = static_cast<int>(id->threadId);
    // Under the member from the search on: the monitor writes the pid of a
    // program it starts under it, and two logins must not adopt one row.
    SemMemberLock lock(kSemPrgTbl);
    if (!lock.held()) return ApiFail(id, kZorErrSemP, "DoCheckIn, SemP error, semid=%d", View().SemSet);
    int row = FindPrgRgs(pid, threadId);
    if (row >= 0) {
        const PrgRgsRow& r = AppRows()[static_cast<size_t>(row)];
        if (r.SvrNo != id->prgType)
            return ApiFail(id, kZorErrArg, "DoCheckIn, PrgType error, %d rgs=%d, idx=%d", id->prgType,
                           r.SvrNo, row);
        // A live login of the same process and thread is never doubled.
        if (r.Status != kStatusReserved) return ApiErr(id, kZorErrRegistered);
    } else if (threadId != 0) {
        // A login with thread id 0 would already have matched a reserved row in the search above,
        // so only other threads need this second look.
        row = FindReservedPrgRgs(pid, id->prgType);
    }
    if (row >= 0) {
        AdoptPrgRgs(row, threadId);
        PrgRgsRow& r = AppRows()[static_cast<size_t>(row)];
        if (PrgRunRow* run = RunRow(r.RPtr)) {
            const int maximum = ProgramMax(r.RPtr);
            // The reserved instance was already taken from the free count, so FNum stays as it is:
            // free 2, ready 1, working 0 becomes 2, 0, 1.
            PrgRunReadyDec(*run);
            PrgRunWorkInc(*run, maximum);
            TraceCounters("DoCheckIn", *run);
        }
    } else {
        int runIdx = -1;
        const ApiShmView& api = View().Api;
        // When no program types are configured, the login is accepted without a program and no
        // counters are kept for it. Otherwise an unknown type is refused.
        if (api.Head != nullptr && api.Head->PrgTypeNum > 0) {
            runIdx = GetPrgIdx(id->prgType);
            if (runIdx < 0)
                return ApiFail(id, kZorErrNotExist, "DoCheckIn, login type unkown, pType=%d", id->prgType);
        }
        PrgRunRow* run = RunRow(runIdx);
        // Tested before a row is taken, so that a refusal leaves nothing to undo.
        if (run != nullptr && run->FNum <= 0)
            return ApiFail(id, kZorErrNoResource, "DoCheckIn, login too more");
        row = AllocPrgRgs(pid, threadId);
        if (row < 0)
            return ApiFail(id, kZorErrNoResource, "AllPrgRgs is full, max=%d",
                           api.Head ? api.Head->ProcessNum : 0);
        // Lowered only once a row is certain, so a full table leaves the counters alone. Free 2,
        // working 0 ends as 1 and 1.
        if (run != nullptr) PrgRunFreeDec(*run);
        SetPrgRgs(row, runIdx);
        if (run != nullptr) {
            PrgRunWorkInc(*run, ProgramMax(runIdx));
            TraceCounters("DoCheckIn", *run);
        }
    }
    ApiTrace({4}, "DoCheckIn OK, RunPtr=%d RgsPtr=%d", AppRows()[static_cast<size_t>(row)].RPtr, row);
    id->rgsLoc = row;
    return row;
}

int DoCheckOut(ZOR_ID* id) {
    ApiTrace({4}, "DoCheckOut start, Loc=%d", id->rgsLoc);
    {
        SemMemberLock lock(kSemPrgTbl);
        // On this failure the row and rgsLoc are unchanged, and the login is still registered.
        if (!lock.held()) return ApiFail(id, kZorErrSemP, "DoCheckOut, SemP error, semid=%d", View().SemSet);
        PrgRgsRow& r = AppRows()[static_cast<size_t>(id->rgsLoc)];
        // Kept in a local because FreePrgRgs resets RPtr before the last trace prints it.
        const int runIdx = r.RPtr;
        if (PrgRunRow* run = RunRow(runIdx)) {
            PrgRunFreeInc(*run, ProgramMax(runIdx));
            PrgRunWorkDec(*run);
            TraceCounters("DoCheckOut", *run);
        }
        FreePrgRgs(id->rgsLoc);
        ApiTrace({4}, "DoCheckOut OK, RunPtr=%d RgsPtr=%d", runIdx, id->rgsLoc);
    }
    // With -1 the slot checks refuse this id until it checks in again.
    id->rgsLoc = -1;
    return 0;
}

bool LoginIsLive(const ZOR_ID* id) {
    if (id == nullptr || !ApiAttached()) return false;
    std::span<const PrgRgsRow> rows = AppRows();
    if (id->rgsLoc < 0 || static_cast<size_t>(id->rgsLoc) >= rows.size()) return false;
    const PrgRgsRow& r = rows[static_cast<size_t>(id->rgsLoc)];
    // The index alone proves nothing, because a freed row can be taken by another login, even by
    // another thread of the same process.
    return r.PID == static_cast<int32_t>(id->prgPid) && r.ThreadId == static_cast<int32_t>(id->threadId);
}

int CheckRgsLoc(ZOR_ID* id) {
    if (!ApiAttached()) return ApiErr(id, kZorErrNotLogin);
    std::span<const PrgRgsRow> rows = AppRows();
    const int loc = id->rgsLoc;
    // With no application rows the range is empty, so every index is refused here before a row is
    // read.
    if (loc < 0 || static_cast<size_t>(loc) >= rows.size())
        return ApiFail(id, kZorErrArg, "CheckRgsLoc error, loc=%d out of range[0,%d)", loc,
                       static_cast<int>(rows.size()));
    const PrgRgsRow& r = rows[static_cast<size_t>(loc)];
    if (r.PID != static_cast<int32_t>(id->prgPid) || r.ThreadId != static_cast<int32_t>(id->threadId))
        return ApiFail(id, kZorErrArg, "CheckRgsLoc error, loc=%d, pid=%u->%u, threadid=%u->%u", loc,
                       static_cast<unsigned>(r.PID), id->prgPid, static_cast<unsigned>(r.ThreadId),
                       id->threadId);
    return 0;
}

namespace {

// A get begins (receiving) or ends: the row's status and the program's
// ready and working counts follow.
int SetReceiving(ZOR_ID* id, bool receiving, bool delivered) {
    SemMemberLock lock(kSemPrgTbl);
    if (!lock.held())
        return ApiFail(id, kZorErrSemP, "%s, SemP error, semid=%d", receiving ? "zo_bfrrcvset" : "zo_aftrcvset",
                       View().SemSet);
    PrgRgsRow& r = AppRows()[static_cast<size_t>(id->rgsLoc)];
    r.Status = receiving ? kStatusReceiving : kStatusIdle;
    r.Time = 0;
    // A login without a program changes only its status. Otherwise one instance moves over:
    // working 1, ready 0 becomes 0 and 1 during the get, and goes back afterwards.
    if (PrgRunRow* run = RunRow(r.RPtr)) {
        const int maximum = ProgramMax(r.RPtr);
        if (receiving) {
            PrgRunWorkDec(*run);
            PrgRunReadyInc(*run, maximum);
        } else {
            PrgRunReadyDec(*run);
            PrgRunWorkInc(*run, maximum);
            // Done under the same semaphore member as the other counts.
            if (delivered) RcvMsgDecTxNum(r.RPtr);
        }
    }
    return 0;
}

}  // namespace

int zo_bfrrcvset(ZOR_ID* id) { return SetReceiving(id, true, false); }

int zo_aftrcvset(ZOR_ID* id, int delivered) { return SetReceiving(id, false, delivered != 0); }

int CheckCallLogin(ZOR_ID* id, const char* call) {
    // Tested here although CheckRgsLoc does it too, so that a process that is not attached gets
    // its own error instead of the not-login one.
    if (!ApiAttached()) return ApiFail(id, kZorErrNotAttached, "%s:not conn!", call);
    // CheckRgsLoc has already set an error of its own; this one replaces it, so the caller sees a
    // bad slot as not logged in.
    if (CheckRgsLoc(id) != 0) return ApiFail(id, kZorErrNotLogin, "%s: not login", call);
    return 0;
}
