// Attaching to a node's buffer-queue system and opening its queues.
#include <cstring>

#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

using namespace bqs;

// Attaches to the control segment and mutex set that T_CreateBqs made under the same key path and
// key. Ctl is set after both are open, so a failure leaves the process unattached. No instance is
// mapped yet; T_QueOpen does that when a queue needs it.
int T_OpenBqs(const char* keyPath, int key) {
    Process& p = State();
    if (p.Ctl != nullptr) return Fail(kBqsErrAlreadyOpen);
    if (keyPath == nullptr || !CopyName(p.KeyPath, keyPath)) return Fail(kBqsErrBadArg);
    void* ctl = T_ShmOpen_6(keyPath, key, 0, kShmReadWrite);
    if (ShmResultCode(ctl) != 0 || ctl == nullptr) {
        std::memset(p.KeyPath, 0, sizeof p.KeyPath);
        return Fail(kBqsErrShmMap);
    }
    const int set = T_SemOpen_6(keyPath, key, kBqsSemMembers);
    if (set < 0) {
        T_ShmClose_6(ctl);
        std::memset(p.KeyPath, 0, sizeof p.KeyPath);
        return Fail(kBqsErrSemOpen);
    }
    p.Ctl = static_cast<BqsCtlShm*>(ctl);
    p.SemSet = set;
    p.Key = key;
    p.Creator = false;
    p.CurIns = -1;
    return 0;
}

// Also serves a process that still has queues open: the event set is closed first, then the whole
// system is dropped.
int T_CloseBqs() {
    Process& p = State();
    if (p.Ctl == nullptr) return Fail(kBqsErrNotFound);
    if (p.EventsReady) {
        T_Mutex_Close_6();
        p.EventsReady = false;
    }
    DropSystem();
    return 0;
}

int T_CheckBqs() { return State().Ctl != nullptr ? 0 : -1; }

// The handle is the index of the queue's shared record, so processes that open the same queue get
// the same number.
int T_QueOpen(const char* name, int key) {
    Process& p = State();
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (name == nullptr || strnlen(name, kBqsNameSize) >= kBqsNameSize) return Fail(kBqsErrBadArg);
    if (T_QueFindHandle(name, key) >= 0) return Fail(kBqsErrAlreadyOpen);

    Lock lock;
    if (!lock.Held()) {
        ErrHere(kBqsErrLock);
        WriteSysLog("T_QueOpen:Zor_SemP error, [%s]-%d", name, key);
        return Fail(kBqsErrLock);
    }
    // Opened with the first queue and kept even if the queue is then not found; EventsReady stops
    // the next call from opening it twice.
    if (!p.EventsReady) {
        if (T_Mutex_Open_6(name) != 0) return Fail(kBqsErrEventOpen);
        p.EventsReady = true;
    }
    const int q = T_QueFind(name, key);
    if (q < 0) return Fail(kBqsErrNotFound);
    const int ins = p.Ctl->Que[q].Ins;
    // The instance number comes from shared memory, so its range is checked before it indexes this
    // process's table.
    if (ins < 0 || ins >= kBqsMaxIns || p.Ctl->Ins[ins].Used != 1) return Fail(kBqsErrInsUnused);
    // Queues of one instance share one mapping; a second queue finds the segment already there.
    if (p.Ins[ins].Segment == nullptr && T_OpenBqs_Ins(ins) != 0) return -1;
    // A handle left on a queue that was deleted and made anew under another
    // name is stale: the new queue takes its place.
    if (p.Handles[q].Open) T_QueFreeHandle(q);
    TakeHandle(q, p.Ctl->Que[q]);
    return q;
}

// Failures here do not go through Fail, so LastCode keeps its earlier value.
int T_QueState(int handle, BqsQue* out) {
    const Process& p = State();
    if (out == nullptr || handle < 0 || handle >= kBqsMaxQue || p.Ctl == nullptr || !p.Handles[handle].Open) return -1;
    *out = p.Ctl->Que[handle];
    return 0;
}

int T_QueClose(int handle) {
    Process& p = State();
    if (handle < 0 || handle >= kBqsMaxQue) return Fail(kBqsErrBadArg);
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (!p.Handles[handle].Open) return Fail(kBqsErrNotOpen);
    T_QueFreeHandle(handle);
    // The event set serves every queue of the process: it goes with the last
    // handle, not with the first queue closed.
    bool anyOpen = false;
    for (const Handle& hd : p.Handles) anyOpen = anyOpen || hd.Open;
    // With QIN, QOUT and QAUX open, closing the first two leaves the event set alone and closing
    // the third closes it.
    if (!anyOpen && p.EventsReady) {
        // Cleared first, so T_CloseBqs does not close the set again after a failure here. The
        // handle is already free by then, even though the call returns -1.
        p.EventsReady = false;
        if (T_Mutex_Close_6() != 0) return Fail(kBqsErrEventClose);
    }
    return 0;
}
