// Creating and deleting a node's buffer-queue system: the start command's
// side. Other processes only attach (bqs_open.cpp).
#include <cstring>

#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

using namespace bqs;

// First of the creating calls: T_InitBqs_Ins needs the control segment made here, and T_QueCreat
// needs an instance. The segment and the mutex set are made under the same key path and key.
int T_CreateBqs(const char* keyPath, int key) {
    Process& p = State();
    if (p.Ctl != nullptr) return Fail(kBqsErrAlreadyOpen);
    if (keyPath == nullptr || !CopyName(p.KeyPath, keyPath)) return Fail(kBqsErrBadArg);
    void* ctl = T_ShmCreat_6(keyPath, key, sizeof(BqsCtlShm));
    // Failure can show as a result code carried in the pointer or as a null pointer, so both are
    // tested before the address is used.
    if (ShmResultCode(ctl) != 0 || ctl == nullptr) {
        std::memset(p.KeyPath, 0, sizeof p.KeyPath);
        ErrHere(kBqsErrShmCreate);
        WriteSysLog("T_CreateBqs:Zor_ShmCreat error, [%s]-%d", keyPath, key);
        return Fail(kBqsErrShmCreate);
    }
    const int set = T_SemCreat_6(keyPath, key, kBqsSemMembers);
    if (set < 0) {
        T_ShmClose_6(ctl);
        std::memset(p.KeyPath, 0, sizeof p.KeyPath);
        ErrHere(kBqsErrSemCreate);
        WriteSysLog("T_CreateBqs:Zor_SemCreat error, [%s]-%d", keyPath, key);
        return Fail(kBqsErrSemCreate);
    }
    // The process state is filled in once both objects exist. Ctl stays null on each failure
    // above, so the process still counts as not attached and may try again.
    p.Ctl = static_cast<BqsCtlShm*>(ctl);
    p.SemSet = set;
    p.Key = key;
    p.Creator = true;
    // No instance exists yet; T_QueCreat refuses to work until T_InitBqs_Ins has set this.
    p.CurIns = -1;

    // Zeroed: every instance and queue record starts unused.
    std::memset(p.Ctl, 0, sizeof(BqsCtlShm));
    CopyName(p.Ctl->KeyPath, keyPath);
    p.Ctl->Key = key;
    return 0;
}

// Makes one instance: a segment holding the pools of types, messages, units and records that its
// queues share. Returns the instance number, which also becomes the current instance for
// T_QueCreat.
int T_InitBqs_Ins(const BqsInsCounts& counts) {
    Process& p = State();
    if (p.Ctl == nullptr) return Fail(kBqsErrNotFound);
    // The size is worked out in 64 bits, and a result of zero or less refuses the counts before
    // the lock is taken or anything changed.
    const std::int64_t size = ComputeBqsInsSize(counts.types, counts.msgs, counts.units, counts.recs);
    if (size <= 0) return Fail(kBqsErrBadArg);

    Lock lock;
    if (!lock.Held()) {
        ErrHere(kBqsErrLock);
        WriteSysLog("T_InitBqs_Ins:Zor_SemP error");
        return Fail(kBqsErrLock);
    }
    BqsCtlShm& ctl = *p.Ctl;
    int i = 0;
    while (i < kBqsMaxIns && ctl.Ins[i].Used == 1) ++i;
    // The scan stops at the first unused record: with 0 and 1 in use, i is 2. Reaching kBqsMaxIns
    // means that none is free. A system whose queue records are all taken gets no further instance
    // either, since no queue could be put in it.
    if (ctl.InsNum >= kBqsMaxIns || ctl.QueNum >= kBqsMaxQue || i == kBqsMaxIns)
        return Fail(kBqsErrNoRecords);

    BqsIns& ins = ctl.Ins[i];
    std::memset(&ins, 0, sizeof ins);
    ins.TypeNum = counts.types;
    ins.MsgNum = counts.msgs;
    ins.UnitNum = counts.units;
    ins.RecNum = counts.recs;
    LogHere('I', 0);
    WriteSysLog("Creat KrnlQue Shared Memory, length=%d", static_cast<int>(size));

    void* segment = T_ShmCreat_6(p.KeyPath, BqsInsId(i), static_cast<std::size_t>(size));
    if (ShmResultCode(segment) != 0 || segment == nullptr) {
        // Wipes the counts written above, so the record is left unused and empty for the next
        // attempt.
        std::memset(&ins, 0, sizeof ins);
        lock.Release();
        ErrHere(kBqsErrShmCreate);
        WriteSysLog("T_InitBqs_Ins:Zor_ShmCreat error, [%s]-%d", p.KeyPath, BqsInsId(i));
        return Fail(kBqsErrShmCreate);
    }
    BqsInsLayout layout;
    LayOutBqsIns(ins.TypeNum, ins.MsgNum, ins.UnitNum, ins.RecNum, &layout);
    auto* base = static_cast<std::byte*>(segment);
    // Each pool starts with all its records on a free chain. The chain heads are in the instance
    // record of the control segment, so every attached process takes from the same pools.
    NullLinkInit(base + layout[BqsInsTable::Unit], &ins.FreeUnit, ins.UnitNum, sizeof(BqsUnit), 0);
    NullLinkInit(base + layout[BqsInsTable::Msg], &ins.FreeMsg, ins.MsgNum, sizeof(BqsMsg), 0);
    NullLinkInit(base + layout[BqsInsTable::Type], &ins.FreeType, ins.TypeNum, sizeof(BqsMsgType), 0);
    NullLinkInit(base + layout[BqsInsTable::Rec], &ins.FreeRec, ins.RecNum, sizeof(BqsRec), 0);
    MapQueShm(i, segment);

    // Marked used after the pools are chained and the segment mapped, because T_QueOpen accepts an
    // instance on the strength of this mark.
    ins.Used = 1;
    ++ctl.InsNum;
    p.CurIns = i;
    return i;
}

// Creates a queue in the current instance and opens it here as well. The handle returned is the
// index of its queue record.
int T_QueCreat(const char* name, int key) {
    Process& p = State();
    if (name == nullptr || strnlen(name, kBqsNameSize) >= kBqsNameSize) return Fail(kBqsErrBadArg);
    // The event set belongs to the process, not to one queue: the first call makes it and later
    // calls find EventsReady set. Its size must therefore be fixed by BqsSetSessionCounts before
    // the first queue.
    if (!p.EventsReady) {
        if (T_Mutex_Create_6(name) != 0) {
            ErrHere(kBqsErrEventCreate);
            WriteSysLog("T_QueCreat:T_Mutex_Create error, [%s]-%d", name, key);
            return Fail(kBqsErrEventCreate);
        }
        p.EventsReady = true;
    }
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (p.CurIns < 0) return Fail(kBqsErrInsUnused);
    if (T_QueFindHandle(name, key) >= 0) return Fail(kBqsErrAlreadyOpen);

    Lock lock;
    if (!lock.Held()) {
        ErrHere(kBqsErrLock);
        WriteSysLog("T_QueCreat:Zor_SemP error, [%s]-%d", name, key);
        return Fail(kBqsErrLock);
    }
    BqsCtlShm& ctl = *p.Ctl;
    // The check above covers this process's own handles; this one covers the shared queue records.
    // It is made under the lock, so two processes creating the same queue cannot both find it
    // missing.
    if (T_QueFind(name, key) >= 0) return Fail(kBqsErrQueExists);
    const int i = p.CurIns;
    if (p.Ins[i].Segment == nullptr && T_OpenBqs_Ins(i) != 0) return -1;
    int q = 0;
    while (q < kBqsMaxQue && ctl.Que[q].Used == 1) ++q;
    if (q == kBqsMaxQue) return Fail(kBqsErrNoRecords);

    BqsQue& que = ctl.Que[q];
    std::memset(&que, 0, sizeof que);
    CopyName(que.Name, name);
    que.Key = key;
    que.Ins = i;
    // The limits stay at -1 until T_QueSetLimit replaces them.
    que.LimTypes = que.LimMsgs = que.LimUnits = -1;
    LinkHeadInit(&que.Types, ctl.Ins[i].TypeNum, sizeof(BqsMsgType), 0);
    que.CreatorPid = OwnPid();
    que.CreateTime = Now();
    // A handle still open at this index refers to an earlier queue that used the same record, so
    // it is dropped before the new one is taken.
    if (p.Handles[q].Open) T_QueFreeHandle(q);
    TakeHandle(q, que);
    que.Used = 1;
    ++ctl.Ins[i].QueNum;
    ++ctl.QueNum;
    return q;
}

// All three limits change in one hold of the lock, so nobody who holds it sees a mix of old and
// new values. The values are stored as given.
int T_QueSetLimit(int handle, int types, int msgs, int units) {
    Process& p = State();
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (handle < 0 || handle >= kBqsMaxQue) return Fail(kBqsErrBadArg);
    Lock lock;
    if (!lock.Held()) return Fail(kBqsErrLock);
    BqsQue& que = p.Ctl->Que[handle];
    que.LimTypes = types;
    que.LimMsgs = msgs;
    que.LimUnits = units;
    return 0;
}

int T_QueDelete(int handle) {
    Process& p = State();
    if (handle < 0 || handle >= kBqsMaxQue) return Fail(kBqsErrBadArg);
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (!p.Handles[handle].Open) return Fail(kBqsErrNotOpen);
    if (p.EventsReady) {
        // Cleared before the call, so a failed deletion is not tried again by a later call. The
        // queue itself is still untouched when that failure returns.
        p.EventsReady = false;
        if (T_Mutex_Delete_6() != 0) {
            ErrHere(kBqsErrEventDelete);
            WriteSysLog("T_QueDelete:T_Mutex_Delete error ");
            return Fail(kBqsErrEventDelete);
        }
    }

    Lock lock;
    if (!LockOpenQueue(lock, handle, "T_QueDelete")) return -1;
    const int i = p.Handles[handle].Ins;
    BqsCtlShm& ctl = *p.Ctl;
    BqsQue& que = ctl.Que[handle];
    InsView& v = p.Ins[i];
    // Bounded by the pool sizes, so a damaged chain cannot loop forever.
    for (int types = ctl.Ins[i].TypeNum; types >= 0; --types) {
        // The type stays on the chain while its messages are released; ReleaseType gives it back
        // once its own chain is empty.
        const int t = DoubleLinkGetHead(&que.Types);
        if (t < 0) break;
        BqsMsgType& mt = v.Types[t];
        // One pass more than the pool size: with 3 messages in the pool there are at most 4
        // passes, three to take messages and one to find the chain empty.
        for (int msgs = ctl.Ins[i].MsgNum; msgs >= 0; --msgs) {
            const int m = DoubleLinkRemoveHead(v.Msgs, &mt.Msgs);
            if (m < 0) break;
            const int units = ReleaseMsg(i, m, {}, nullptr);
            que.CurUnits -= units;
            --que.CurMsgs;
        }
        ReleaseType(i, que, t);
    }
    --ctl.Ins[i].QueNum;
    // Clearing the record also clears Used, which frees the index for T_QueCreat. It has to come
    // after the loop, which still needs the type chain and the counters.
    std::memset(&que, 0, sizeof que);
    --ctl.QueNum;
    lock.Release();
    T_QueFreeHandle(handle);
    return 0;
}

int T_DeleteBqs() {
    Process& p = State();
    if (p.Ctl == nullptr) return Fail(kBqsErrNotFound);
    if (p.EventsReady) {
        // The result is not looked at: the system is dropped even when the event set cannot be
        // deleted.
        T_Mutex_Delete_6();
        p.EventsReady = false;
    }
    DropSystem();
    return 0;
}
