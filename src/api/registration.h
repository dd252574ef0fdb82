// A login's registration: its row of AllPrgRgs (among the first ProcessNum
// rows, the local applications' share) and the counters of its program in
// PrgRunTbl, both guarded by SEM member 0.
#pragma once

#include "api/zorapi.h"

// SEM member 0 for the life of the object.
class PrgTblLock {
public:
    PrgTblLock();
    ~PrgTblLock();
    PrgTblLock(const PrgTblLock&) = delete;
    PrgTblLock& operator=(const PrgTblLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The row of (pid, threadId) among the application rows; -1 when none. The
// caller holds SEM member 0.
int FindPrgRgs(int pid, int threadId);

// Registers the login (check-in): the row index, also in id->rgsLoc; -1 with
// id->zorerrno set (2, 3, 7, 27 or 218). A row the monitor reserved for this
// process when it started it is taken over rather than a new one.
int DoCheckIn(ZOR_ID* id);
// Frees the login's row and gives its program instance back; 0, or -1 with
// 218.
int DoCheckOut(ZOR_ID* id);

// The slot check of every message call: the process is attached, rgsLoc is
// an application row and the row is this login's. 0; -1 with zorerrno 24
// when not attached (nothing in shared memory is read), else 3.
int CheckRgsLoc(ZOR_ID* id);
// The same check without a log line or an error number.
bool LoginIsLive(const ZOR_ID* id);

// The login waits in a get (Status 3) and is counted as ready; 0, or -1
// when SEM member 0 cannot be taken.
int zo_bfrrcvset(ZOR_ID* id);
// The get is over: Status 2 and counted as working again; a delivered
// message also lowers the program's count of waiting messages.
int zo_aftrcvset(ZOR_ID* id, int delivered);

// The calling thread's id as logins record it.
unsigned CurrentThreadId();

// The checks every call that needs the node starts with: attached (13
// "<call>:not conn!") and the slot check (24 "<call>: not login"). 0 or -1.
int CheckCallLogin(ZOR_ID* id, const char* call);
