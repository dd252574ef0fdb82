// Attach, login and logout of the session form: zor_zcli_conn,
// zor_zcli_disconn, zor_zcli_login, zor_zcli_logout and their row routines.
#include "api/zcli_session.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <span>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/content.h"
#include "api/pubsub.h"
#include "api/registration.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

constexpr int kConnTraceLevel = 4;

// Set by zor_zcli_conn alone, so an attachment made by the plain form does not count as one here.
// It is atomic because sessions on several threads read it.
std::atomic<bool> g_attached{false};

// Half-open: end is the first row after the range. The default is empty, so a search finds no row
// and every rgsLoc fails the range test.
struct SessionRange {
    int first = 0;
    int end = 0;
};

// With ProcessNum 100 and ZcliProcNum 50 the session rows are 100 to 149. Without the shared
// tables the empty range keeps callers from reaching Row.
SessionRange Range() {
    const ApiShmHead* head = View().Api.Head;
    if (head == nullptr || View().Api.AllPrgRgs == nullptr) return {};
    return {head->ProcessNum, head->ProcessNum + head->ZcliProcNum};
}

// Does no bounds check; the index must already have been tested against Range().
PrgRgsRow& Row(int row) { return View().Api.AllPrgRgs[row]; }

}  // namespace

bool ZcliAttached() { return g_attached.load(); }

int ZcliCheckConn(ZOR_ID* id, const char* text) {
    if (ZcliAttached()) return 0;
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    return ApiFail(id, kZorErrNotAttached, "%s", text);
}

int ZcliCheckSession(ZOR_ID* id, const char* call) {
    const SessionRange range = Range();
    // The range tests must stay in front, since they guard the table accesses after them. The
    // casts bring the unsigned ids of the login to the signed type stored in the row.
    const bool held = id->rgsLoc >= range.first && id->rgsLoc < range.end &&
                      Row(id->rgsLoc).PID == static_cast<int32_t>(id->prgPid) &&
                      Row(id->rgsLoc).ThreadId == static_cast<int32_t>(id->threadId);
    if (!held) return ApiFail(id, kZorErrNotLogin, "%s: not login", call);
    return 0;
}

int ZcliCheckLogin(ZOR_ID* id, const char* call) {
    // Tested first so that a process that is not attached gets 13 and not the "not login" of the
    // session check.
    if (!ZcliAttached()) return ApiFail(id, kZorErrNotAttached, "%s:not conn!", call);
    return ZcliCheckSession(id, call);
}

// A PID of -1 marks a free row. Finding and taking it are separate steps on a shared table, so
// without the caller's lock two logins could take the same row.
int AllocZcliPrgRgs(int pid, int threadId) {
    const SessionRange range = Range();
    for (int row = range.first; row < range.end; ++row) {
        PrgRgsRow& r = Row(row);
        if (r.PID != -1) continue;
        r.PID = pid;
        r.ThreadId = threadId;
        r.RPtr = -1;
        return row;
    }
    ErrHere(kZorErrNoResource);
    WriteSysLog("AllocZcliPrgRgs is full, max=%d", range.end - range.first);
    SetLastCode(kZorErrNoResource);
    return -1;
}

// prgPid and threadId must be set beforehand, as they are written into the row as its owner. On
// failure rgsLoc keeps its earlier value.
int zcli_DoCheckIn(ZOR_ID* id) {
    ApiTrace({4}, "zcli_DoCheckIn start");
    int row = -1;
    {
        PrgTblLock lock;
        if (!lock.held()) return ApiFail(id, kZorErrSemP, "zcli_DoCheckIn, SemP error, semid=%d", View().SemSet);
        row = AllocZcliPrgRgs(static_cast<int>(id->prgPid), static_cast<int>(id->threadId));
    }
    if (row < 0) return ApiErr(id, kZorErrNoResource);
    ApiTrace({4}, "zcli_DoCheckIn OK, RgsPtr=%d", row);
    id->rgsLoc = row;
    return row;
}

// Makes the same test as ZcliCheckSession but answers 3, and logs a row out of range and a row
// with another owner differently.
int zcli_CheckRgsLoc(ZOR_ID* id) {
    const SessionRange range = Range();
    if (id->rgsLoc < range.first || id->rgsLoc >= range.end)
        return ApiFail(id, kZorErrArg, "zcli_CheckRgsLoc error, loc=%d out of range[%d,%d)", id->rgsLoc, range.first,
                       range.end);
    const PrgRgsRow& r = Row(id->rgsLoc);
    if (r.PID != static_cast<int32_t>(id->prgPid) || r.ThreadId != static_cast<int32_t>(id->threadId))
        return ApiFail(id, kZorErrArg, "zcli_CheckRgsLoc error, loc=%d, pid=%u->%u, threadid=%u->%u", id->rgsLoc,
                       static_cast<unsigned>(r.PID), id->prgPid, static_cast<unsigned>(r.ThreadId), id->threadId);
    return 0;
}

int zcli_DoCheckOut(ZOR_ID* id) {
    ApiTrace({4}, "zcli_DoCheckOut start, Loc=%d", id->rgsLoc);
    if (zcli_CheckRgsLoc(id) != 0) return -1;
    {
        PrgTblLock lock;
        if (!lock.held()) return ApiFail(id, kZorErrSemP, "zcli_DoCheckOut, SemP error, semid=%d", View().SemSet);
        PrgRgsRow& r = Row(id->rgsLoc);
        // This value is what AllocZcliPrgRgs searches for, so the row can be taken again once the
        // lock is released.
        r.PID = -1;
        r.ThreadId = -1;
        r.RPtr = -1;
    }
    ApiTrace({4}, "DoCheckOut OK, RgsPtr=%d", id->rgsLoc);
    // Cleared after the trace, which still needs the row number. From here on ZcliCheckSession
    // refuses the session.
    id->rgsLoc = -1;
    return 0;
}

// There is no login yet to carry an error number, so a local ZOR_ID collects it for *error, which
// becomes 0 on success. The debug and process settings are changed even when the call is then
// refused.
extern "C" int zor_zcli_conn(int* error) {
    SetDbgMode(kDbgAll);
    SetDbgLevel(kConnTraceLevel);
    SetProcessKind(-1);
    ZOR_ID report{};
    int result = 0;
    if (ZcliAttached()) {
        result = -1;
        ApiFail(&report, kZorErrAttached, "zor_zcli_conn: already conn");
    } else if (zoinit(kAttachReadWrite) != 0) {
        // Refused as attached already, the attachment is the plain form's
        // and stays; any other failure undoes what was opened.
        if (LastCode() != kErrAttached) zo_end();
        result = -3;
        ApiFail(&report, kZorErrAttach, "zor_zcli_conn: zo_init fail!");
    } else {
        g_attached = true;
    }
    if (error != nullptr) *error = report.zorerrno;
    return result;
}

// Does not look for sessions still logged in. Log them out first, because zor_zcli_logout fails
// its attachment check afterwards.
extern "C" int zor_zcli_disconn(int* error) {
    ZOR_ID report{};
    if (!ZcliAttached()) {
        ApiFail(&report, kZorErrNotAttached, "zor_zcli_disconn: not conn");
        if (error != nullptr) *error = report.zorerrno;
        return -1;
    }
    zo_end();
    g_attached = false;
    if (error != nullptr) *error = 0;
    return 0;
}

// Resets *id without looking at it, so a session still logged in must be logged out first, or its
// row number is lost while the row stays taken. threadId stays 0, so sessions of one process
// differ only in rgsLoc.
extern "C" int zor_zcli_login(ZOR_ID* id, int PrgType) {
    if (id == nullptr) return -1;
    *id = ZOR_ID{};
    SetProcessKind(PrgType);
    id->prgType = PrgType;
    ApiTrace({4, kTraceApi}, "zor_zcli_login: PrgType=%d", PrgType);
    if (ZcliCheckConn(id, "zor_zcli_login: not conn") != 0) return -1;
    id->prgPid = static_cast<uint32_t>(getpid());
    // The reset left 0, which is a valid row number; -1 keeps a failed check-in from looking like
    // a held row.
    id->rgsLoc = -1;
    if (zcli_DoCheckIn(id) < 0) return -5;
    ApiTrace({4, kTraceApi}, "zor_zcli_login: success");
    return 0;
}

// The row is freed after the subscription and the transaction have ended, because the rollback
// checks that the session still holds it. An early failure returns with the row still held.
extern "C" int zor_zcli_logout(ZOR_ID* id) {
    if (id == nullptr) return -1;
    ApiTrace({4}, "zor_zcli_logout");
    if (ZcliCheckConn(id, "zor_zcli_logout: not conn") != 0) return -1;
    if (EndSubscription(id, kSessionPubSub) != 0) return -1;
    if (id->transFlag == 1 && zor_zcli_rollback(id) != 0) return -3;
    if (zcli_DoCheckOut(id) != 0) return -2;
    ApiTrace({4}, "zor_zcli_logout: success");
    FreeMsgContent(id);
    return 0;
}

extern "C" int zor_getlocalname(char* buffer, int size) {
    if (buffer == nullptr || View().Krnl.Ctrl == nullptr) return -1;
    // The reference keeps the array type, so sizeof gives the size of the field and bounds
    // strnlen.
    const auto& name = View().Krnl.Ctrl->Sys.LocalNodeName;
    const std::size_t length = strnlen(name, sizeof name);
    // The terminator needs room too: a name of 5 characters fits from size 6 on. A negative size
    // is caught before the cast would make it large.
    if (size < 0 || length + 1 > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 0;
}
