/*
 * Keeps one process's view of the shared queue system and the record pools that the queue calls
 * draw on. Mapping an instance checks its layout against the control segment and then points the
 * typed arrays into it; handles count their use of an instance. A queue call constructs a Lock,
 * has LockOpenQueue confirm the handle, and only then looks up types or releases records. Failures
 * leave a last code and usually return -1.
 */
#include "node/bqs_state.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

namespace bqs {

Process& State() {
    static Process process;
    return process;
}

// A name may have at most 255 bytes, leaving room for the zero; a longer one is refused with the
// field untouched. Clearing the whole field first leaves no bytes of an earlier name behind the
// new one.
bool CopyName(char (&field)[kBqsNameSize], const char* name) {
    const std::size_t n = strnlen(name, kBqsNameSize);
    if (n >= kBqsNameSize) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, n);
    return true;
}

bool SameName(const char (&field)[kBqsNameSize], const char* name) {
    return strncmp(field, name, kBqsNameSize) == 0;
}

// Construction can fail, with no control segment or a failed semaphore call, so the holder must
// test Held before touching shared records.
Lock::Lock() {
    const Process& p = State();
    held_ = p.Ctl != nullptr && T_SemP_6(p.SemSet, kBqsLockMember) == 0;
}

// Clearing held_ makes a second call do nothing, so callers can release early, before logging or
// waiting.
void Lock::Release() {
    if (held_) T_SemV_6(State().SemSet, kBqsLockMember);
    held_ = false;
}

bool MapQueShm(int i, void* segment) {
    Process& p = State();
    const BqsIns& ins = p.Ctl->Ins[i];
    BqsInsLayout layout;
    if (!LayOutBqsIns(ins.TypeNum, ins.MsgNum, ins.UnitNum, ins.RecNum, &layout)) return false;
    // The free lists index the arrays; heads that disagree with the counts
    // would walk outside them.
    const auto fits = [](const LinkHead& h, std::int32_t count, std::int32_t size) {
        // An instance with 100 messages, for example, needs a FreeMsg head with Limit 100 and Size
        // 56.
        return h.Limit == count && h.Size == size && h.Ptr == 0;
    };
    if (!fits(ins.FreeUnit, ins.UnitNum, sizeof(BqsUnit)) ||
        !fits(ins.FreeMsg, ins.MsgNum, sizeof(BqsMsg)) ||
        !fits(ins.FreeType, ins.TypeNum, sizeof(BqsMsgType)) ||
        !fits(ins.FreeRec, ins.RecNum, sizeof(BqsRec)))
        return false;
    auto* base = static_cast<std::byte*>(segment);
    // The view is filled only after every check has passed, so a refused segment leaves no
    // pointers here.
    InsView& v = p.Ins[i];
    v.Segment = segment;
    v.Units = reinterpret_cast<BqsUnit*>(base + layout[BqsInsTable::Unit]);
    v.Msgs = reinterpret_cast<BqsMsg*>(base + layout[BqsInsTable::Msg]);
    v.Types = reinterpret_cast<BqsMsgType*>(base + layout[BqsInsTable::Type]);
    v.Recs = reinterpret_cast<BqsRec*>(base + layout[BqsInsTable::Rec]);
    return true;
}

int T_OpenBqs_Ins(int i) {
    Process& p = State();
    // Instance 2 has the segment id '3', since '0' itself belongs to the control segment.
    void* segment = T_ShmOpen_6(p.KeyPath, BqsInsId(i), 0, kShmReadWrite);
    if (ShmResultCode(segment) != 0 || segment == nullptr) return Fail(kBqsErrShmMap);
    if (!MapQueShm(i, segment)) {
        T_ShmClose_6(segment);
        p.Ins[i] = InsView{};
        return Fail(kBqsErrShmMap);
    }
    return 0;
}

int T_CloseBqs_Ins(int i) {
    InsView& v = State().Ins[i];
    if (v.Segment != nullptr) T_ShmClose_6(v.Segment);
    v = InsView{};
    return 0;
}

int T_CheckBqs_Ins(int i) {
    const Process& p = State();
    if (i < 0 || i >= kBqsMaxIns || p.Ctl->Ins[i].Used != 1) return Fail(kBqsErrInsUnused);
    if (p.Ins[i].Segment == nullptr) return Fail(kBqsErrInsUnmapped);
    return 0;
}

int T_QueFind(const char* name, int key) {
    const Process& p = State();
    for (int q = 0; q < kBqsMaxQue; ++q) {
        const BqsQue& que = p.Ctl->Que[q];
        if (que.Used == 1 && que.Key == key && SameName(que.Name, name)) return q;
    }
    return -1;
}

int T_QueFindHandle(const char* name, int key) {
    const Process& p = State();
    for (int h = 0; h < kBqsMaxQue; ++h) {
        const Handle& hd = p.Handles[h];
        if (hd.Open && hd.Key == key && SameName(hd.Name, name)) return h;
    }
    return -1;
}

// A handle number is also the index of its queue in the control segment. That slot may have been
// given to another queue since the handle was taken, so the remembered name, key and instance are
// compared with it. The caller has already checked the range and holds the lock.
bool T_QueCheckHandle(int handle) {
    const Process& p = State();
    const Handle& hd = p.Handles[handle];
    const BqsQue& que = p.Ctl->Que[handle];
    return hd.Open && que.Used == 1 && que.Key == hd.Key && que.Ins == hd.Ins &&
           SameName(que.Name, hd.Name) && p.Ins[hd.Ins].Segment != nullptr;
}

void T_QueFreeHandle(int handle) {
    Process& p = State();
    Handle& hd = p.Handles[handle];
    if (hd.Open && hd.Ins >= 0 && hd.Ins < kBqsMaxIns && p.Ins[hd.Ins].Opens > 0)
        --p.Ins[hd.Ins].Opens;
    hd = Handle{};
}

bool LockOpenQueue(Lock& lock, int handle, const char* call) {
    if (!lock.Held()) {
        const Handle& hd = State().Handles[handle];
        ErrHere(kBqsErrLock);
        WriteSysLog("%s:Zor_SemP error, [%s]-%d Index=%d", call, hd.Name, hd.Key, handle);
        Fail(kBqsErrLock);
        return false;
    }
    if (!T_QueCheckHandle(handle)) {
        // The handle is stale: freeing it makes the next call with it fail as not open in
        // CheckCall.
        lock.Release();
        T_QueFreeHandle(handle);
        Fail(kBqsErrNotFound);
        return false;
    }
    return true;
}

void TakeHandle(int h, const BqsQue& q) {
    Process& p = State();
    Handle& hd = p.Handles[h];
    hd.Open = true;
    CopyName(hd.Name, q.Name);
    hd.Key = q.Key;
    hd.Ins = q.Ins;
    ++p.Ins[q.Ins].Opens;
}

// No Lock may still be held here, because Release reads SemSet, which is -1 afterwards.
void DropSystem() {
    Process& p = State();
    for (int i = 0; i < kBqsMaxIns; ++i) T_CloseBqs_Ins(i);
    for (Handle& hd : p.Handles) hd = Handle{};
    if (p.SemSet >= 0) T_SemClose_6(p.SemSet);
    if (p.Ctl != nullptr) T_ShmClose_6(p.Ctl);
    p.Ctl = nullptr;
    p.SemSet = -1;
    p.Creator = false;
    p.CurIns = -1;
    std::memset(p.KeyPath, 0, sizeof p.KeyPath);
    p.Key = 0;
}

int Fail(int code) {
    SetLastCode(code);
    return -1;
}

std::int32_t Now() { return static_cast<std::int32_t>(std::time(nullptr)); }

// Every answer the kernel writes names its writer: the id is kept rather
// than asked of the system each time, and taken again in a forked child.
std::int32_t OwnPid() {
    static std::atomic<std::int32_t> cached{0};
    // The static initialiser registers the handler once; in a forked child it resets the id to 0,
    // which means not yet known.
    static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { cached.store(0); });
    (void)forgetInChild;
    // Relaxed order is enough: threads that race here store the same id.
    std::int32_t pid = cached.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<std::int32_t>(getpid());
        cached.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace bqs

bool LayOutBqsIns(std::int32_t types, std::int32_t msgs, std::int32_t units, std::int32_t recs,
                  BqsInsLayout* out) {
    // The order must match BqsInsTable, by which MapQueShm picks the offsets. With a single
    // 532-byte unit, the messages start at 536.
    const std::array<TableSpec, 4> tables{{
        {units, sizeof(BqsUnit)},
        {msgs, sizeof(BqsMsg)},
        {types, sizeof(BqsMsgType)},
        {recs, sizeof(BqsRec)},
    }};
    return LayOutTables(0, tables, out->Offset, &out->Total);
}

std::int64_t ComputeBqsInsSize(std::int32_t types, std::int32_t msgs, std::int32_t units,
                               std::int32_t recs) {
    BqsInsLayout layout;
    if (!LayOutBqsIns(types, msgs, units, recs, &layout)) return -1;
    return layout.Total;
}

int BqsSetSessionCounts(int processNum, int zcliProcNum) {
    bqs::Process& p = bqs::State();
    if (processNum < 0 || zcliProcNum < 0 || processNum > kMaxEvents || zcliProcNum > kMaxEvents)
        return bqs::Fail(kBqsErrBadArg);
    // The event set is resized before the counts are stored, so a refusal leaves the old ones in
    // force.
    if (T_Mutex_SetCount_6(processNum + zcliProcNum) != 0) return bqs::Fail(kBqsErrBadArg);
    p.ProcessNum = processNum;
    p.ZcliProcNum = zcliProcNum;
    // With 100 and 20 the count is 130, so CheckCall accepts types 0 to 129.
    p.TypeCount = processNum + zcliProcNum + 10;
    return 0;
}

int BqsTypeCount() { return bqs::State().TypeCount; }

namespace bqs {

int FindType(int ins, BqsQue& que, std::int32_t type) {
    InsView& v = State().Ins[ins];
    // Bounded by the pool size, so a damaged chain cannot loop forever.
    int steps = State().Ctl->Ins[ins].TypeNum;
    for (int t = DoubleLinkGetHead(&que.Types); t >= 0 && steps-- >= 0;
         t = DoubleLinkGetNextNode(v.Types, &que.Types, t)) {
        if (v.Types[t].Type == type) return t;
    }
    return -1;
}

// Empties message m into out and returns the number of units freed; an empty out just discards the
// data. A message of 1100 bytes gives units of 512, 512 and 76 bytes, so 3 is returned. The
// message must be off its type's list already, and the caller lowers the queue and type counts.
int ReleaseMsg(int ins, int m, std::span<std::byte> out, std::int32_t* copied) {
    InsView& v = State().Ins[ins];
    BqsIns& pool = State().Ctl->Ins[ins];
    BqsMsg& msg = v.Msgs[m];
    std::size_t done = 0;
    int units = 0;
    for (int u = DoubleLinkRemoveHead(v.Units, &msg.Units); u >= 0;
         u = DoubleLinkRemoveHead(v.Units, &msg.Units)) {
        const BqsUnit& unit = v.Units[u];
        // Clamping keeps a damaged length in shared memory from reading beyond the unit's data.
        const std::size_t used =
            unit.Used < 0 ? 0 : std::min<std::size_t>(unit.Used, kBqsUnitData);
        const std::size_t n = std::min(used, out.size() - done);
        if (n > 0) std::memcpy(out.data() + done, unit.Data, n);
        done += n;
        SingleLinkAddToHead(v.Units, &pool.FreeUnit, u);
        ++units;
    }
    SingleLinkAddToHead(v.Msgs, &pool.FreeMsg, m);
    if (copied != nullptr) *copied = static_cast<std::int32_t>(done);
    return units;
}

// Call this only for a type without messages, as any still chained to it would never return to the
// pool. It must leave the queue's list first, because the free list overwrites the record's first
// link.
void ReleaseType(int ins, BqsQue& que, int t) {
    InsView& v = State().Ins[ins];
    DoubleLinkRemoveByIndex(v.Types, &que.Types, t);
    SingleLinkAddToHead(v.Types, &State().Ctl->Ins[ins].FreeType, t);
    --que.CurTypes;
}

}  // namespace bqs
