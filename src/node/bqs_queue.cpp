// Writing and reading buffer-queue messages.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

using namespace bqs;

namespace {

// Answers that the client broker collects by polling its sessions' types
// rather than sleeping on them.
bool PolledAnswer(std::int32_t command) {
    return command == 20 || command == 21 || command == 28 || command == 39;
}

// Common argument checks of write and read; 0 or -1 with LastCode set.
int CheckCall(int handle, const void* data, int length, std::int32_t type) {
    const Process& p = State();
    if (handle < 0 || handle >= kBqsMaxQue || data == nullptr || length < 4)
        return Fail(kBqsErrBadArg);
    if (p.Ctl == nullptr) return Fail(kBqsErrNoSystem);
    if (!p.Handles[handle].Open) return Fail(kBqsErrNotOpen);
    // A type is an index into the event set: outside it, it is refused.
    if (type < 0 || type >= p.TypeCount) return Fail(kBqsErrBadArg);
    return 0;
}

void SetEvent(std::int32_t type) {
    if (T_Mutex_SemV_6(type) != 0) {
        ErrHere(kBqsErrEventSet);
        WriteSysLog("T_QueWrite: T_Mutex_SemV error Type[%d]", type);
        SetLastCode(kBqsErrEventSet);
    }
}

// The wake-ups held back by the thread's WakeBatch: each type once, in the
// order written. Kept from batch to batch, so no batch allocates once they
// have grown.
struct HeldWakes {
    bool active = false;
    std::vector<std::int32_t> types;
    std::vector<bool> held;  // by type
};

HeldWakes& Held() {
    thread_local HeldWakes wakes;
    return wakes;
}

// Holds the wake-up back while a batch is open; false when there is none.
bool HoldWake(std::int32_t type) {
    HeldWakes& h = Held();
    if (!h.active) return false;
    const auto index = static_cast<std::size_t>(type);
    if (index >= h.held.size()) h.held.resize(std::max<std::size_t>(index + 1, State().TypeCount), false);
    if (!h.held[index]) {
        h.held[index] = true;
        h.types.push_back(type);
    }
    return true;
}

// Sets the reader's wake-up event unless the reader collects by polling.
// Requests (type 1) set it too: the kernel's loop watches that event, so a
// request is taken at once instead of at the next pass of a timed poll. The
// set costs no system call while the kernel is awake.
void WakeReader(std::int32_t type, const std::byte* message, int length) {
    const Process& p = State();
    std::int32_t command = -1;
    std::int32_t timeout = 0;
    // Only a whole APP_QUE carries a command and a time-out.
    if (length >= static_cast<int>(sizeof(APP_QUE))) {
        std::memcpy(&command, message + offsetof(APP_QUE, Command), sizeof command);
        std::memcpy(&timeout, message + offsetof(APP_QUE, timeout), sizeof timeout);
    }
    if (type >= p.ProcessNum + kRgsTypeBase && timeout != kTimeoutWakeSession &&
        PolledAnswer(command)) {
        if (DbgHere())
            WriteDbgLog(4, kDbgBqsWake, "T_QueWrite: no wake-up for a polled session, Type[%d] Command[%d] timeout[%d]",
                        type, command, timeout);
        return;
    }
    if (DbgHere())
        WriteDbgLog(4, kDbgBqsWake, "T_QueWrite: wake up Type[%d] Command[%d] timeout[%d]", type,
                    command, timeout);
    if (!HoldWake(type)) SetEvent(type);
}

// The smaller of the pool's free records and what the queue's limit allows.
int Available(int freeNum, std::int32_t limit, std::int32_t current) {
    return limit >= 1 ? std::min(freeNum, limit - current) : freeNum;
}

void Raise(std::int32_t& mark, std::int32_t value) { mark = std::max(mark, value); }

// What TakeOldest finds besides a message: none of the type, or one that
// does not fit (left in place).
constexpr int kNone = -1;
constexpr int kUnfit = -2;

// Takes the oldest message of type into out, the lock held, and returns its
// length. A message longer than out, or when exact of another length than
// out, does not fit.
int TakeOldest(int i, BqsQue& que, std::int32_t type, std::span<std::byte> out, bool exact) {
    const int t = FindType(i, que, type);
    if (t < 0) return kNone;
    InsView& v = State().Ins[i];
    BqsMsgType& mt = v.Types[t];
    const int m = DoubleLinkGetHead(&mt.Msgs);
    if (m < 0) {
        ReleaseType(i, que, t);
        return kNone;
    }
    const std::int32_t length = v.Msgs[m].Length;
    if (length < 0 || static_cast<std::size_t>(length) > out.size() ||
        (exact && static_cast<std::size_t>(length) != out.size()))
        return kUnfit;
    DoubleLinkRemoveHead(v.Msgs, &mt.Msgs);
    std::int32_t copied = 0;
    const int units = ReleaseMsg(i, m, out.first(static_cast<std::size_t>(length)), &copied);
    mt.CurMsgs -= 1;
    mt.CurUnits -= units;
    que.CurMsgs -= 1;
    que.CurUnits -= units;
    std::memcpy(out.data(), &type, sizeof type);
    if (DoubleLinkGetHead(&mt.Msgs) < 0) ReleaseType(i, que, t);
    return length;
}

// Whether message m of instance ins holds exactly these bytes.
bool SameBytes(int ins, int m, std::span<const std::byte> bytes) {
    InsView& v = State().Ins[ins];
    const BqsMsg& msg = v.Msgs[m];
    if (msg.Length != static_cast<std::int32_t>(bytes.size())) return false;
    std::size_t at = 0;
    int steps = 0;
    for (int u = DoubleLinkGetHead(&msg.Units); u >= 0 && steps++ < msg.UnitNum;
         u = DoubleLinkGetNextNode(v.Units, const_cast<LinkHead*>(&msg.Units), u)) {
        const BqsUnit& unit = v.Units[u];
        const std::size_t used = unit.Used < 0 ? 0 : std::min<std::size_t>(unit.Used, kBqsUnitData);
        if (used > bytes.size() - at || std::memcmp(unit.Data, bytes.data() + at, used) != 0) return false;
        at += used;
    }
    return at == bytes.size();
}

}  // namespace

WakeBatch::WakeBatch() : outer_(!Held().active) { Held().active = true; }

WakeBatch::~WakeBatch() {
    if (!outer_) return;
    Flush();
    Held().active = false;
}

void WakeBatch::Flush() {
    HeldWakes& h = Held();
    if (h.types.empty()) return;
    for (const std::int32_t type : h.types) h.held[static_cast<std::size_t>(type)] = false;
    if (T_Mutex_SemVMany_6(h.types.data(), static_cast<int>(h.types.size())) != 0) {
        ErrHere(kBqsErrEventSet);
        WriteSysLog("T_QueWrite: T_Mutex_SemVMany error, %d readers", static_cast<int>(h.types.size()));
        SetLastCode(kBqsErrEventSet);
    }
    h.types.clear();
}

std::size_t WakeBatch::pending() const { return Held().types.size(); }

int T_QueWrite(int handle, const void* message, int length) {
    std::int32_t type = 0;
    if (message != nullptr && length >= 4) std::memcpy(&type, message, sizeof type);
    if (CheckCall(handle, message, length, type) != 0) return -1;
    Process& p = State();

    Lock lock;
    if (!LockOpenQueue(lock, handle, "T_QueWrite")) return -1;
    const int i = p.Handles[handle].Ins;
    BqsQue& que = p.Ctl->Que[handle];
    BqsIns& ins = p.Ctl->Ins[i];
    InsView& v = p.Ins[i];

    const int need = (length - 1) / kBqsUnitData + 1;
    const int units = Available(ins.FreeUnit.Num, que.LimUnits, que.CurUnits);
    if (units < need) {
        lock.Release();
        ErrHere(kBqsErrNoRecords);
        WriteSysLog("T_QueWrite: data unit resource is not enough, %d < %d.", units, need);
        return Fail(kBqsErrNoRecords);
    }
    const int msgs = Available(ins.FreeMsg.Num, que.LimMsgs, que.CurMsgs);
    if (msgs < 1) {
        lock.Release();
        ErrHere(kBqsErrNoRecords);
        WriteSysLog("T_QueWrite: message resource is not enough, %d < 1.", msgs);
        return Fail(kBqsErrNoRecords);
    }

    int t = FindType(i, que, type);
    const bool newType = t < 0;
    if (newType) {
        t = SingleLinkRemoveHead(v.Types, &ins.FreeType);
        if (t < 0) {
            lock.Release();
            ErrHere(kBqsErrNoRecords);
            WriteSysLog("T_QueWrite: msg type  resource is not enough!");
            return Fail(kBqsErrNoRecords);
        }
        DoubleLinkAddToTail(v.Types, &que.Types, t);
        BqsMsgType& mt = v.Types[t];
        std::memset(reinterpret_cast<std::byte*>(&mt) + offsetof(BqsMsgType, Type), 0,
                    sizeof mt - offsetof(BqsMsgType, Type));
        mt.Type = type;
        mt.CreateTime = Now();
        mt.WriterPid = OwnPid();
        LinkHeadInit(&mt.Recs, ins.RecNum, sizeof(BqsRec), 0);
        LinkHeadInit(&mt.Msgs, ins.MsgNum, sizeof(BqsMsg), 0);
        ++que.CurTypes;
        Raise(que.MaxTypes, que.CurTypes);
    }
    BqsMsgType& mt = v.Types[t];

    const int m = SingleLinkRemoveHead(v.Msgs, &ins.FreeMsg);
    if (m < 0) {  // the free count lied: the pool is damaged
        if (newType) ReleaseType(i, que, t);
        lock.Release();
        ErrHere(kBqsErrNoRecords);
        WriteSysLog("T_QueWrite: message resource is not enough, %d < 1.", 0);
        return Fail(kBqsErrNoRecords);
    }
    BqsMsg& msg = v.Msgs[m];
    msg.UnitNum = need;
    msg.Length = length;
    LinkHeadInit(&msg.Units, ins.UnitNum, sizeof(BqsUnit), 0);

    const auto* src = static_cast<const std::byte*>(message);
    for (int k = 0; k < need; ++k) {
        const int u = SingleLinkRemoveHead(v.Units, &ins.FreeUnit);
        if (u < 0) {  // damaged pool: give back what was taken
            ReleaseMsg(i, m, {}, nullptr);
            if (newType) ReleaseType(i, que, t);
            lock.Release();
            ErrHere(kBqsErrNoRecords);
            WriteSysLog("T_QueWrite: data unit resource is not enough, %d < %d.", k, need);
            return Fail(kBqsErrNoRecords);
        }
        DoubleLinkAddToTail(v.Units, &msg.Units, u);
        BqsUnit& unit = v.Units[u];
        const int used = std::min(kBqsUnitData, length - k * kBqsUnitData);
        unit.Seq = k;
        unit.Used = used;
        std::memcpy(unit.Data, src + static_cast<std::size_t>(k) * kBqsUnitData, used);
        unit.Data[used] = 0;
    }
    DoubleLinkAddToTail(v.Msgs, &mt.Msgs, m);

    ++que.CurMsgs;
    Raise(que.MaxMsgs, que.CurMsgs);
    ++mt.CurMsgs;
    Raise(mt.MaxMsgs, mt.CurMsgs);
    que.CurUnits += need;
    Raise(que.MaxUnits, que.CurUnits);
    mt.CurUnits += need;
    Raise(mt.MaxUnits, mt.CurUnits);
    Raise(mt.MaxMsgUnits, need);
    lock.Release();

    WakeReader(type, src, length);
    return 0;
}

int T_QueRead(int handle, void* buffer, int size, int type, int timeout) {
    if (CheckCall(handle, buffer, size, type) != 0) return -1;
    Process& p = State();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 0));

    for (;;) {
        Lock lock;
        if (!LockOpenQueue(lock, handle, "T_QueRead")) return -1;
        const int i = p.Handles[handle].Ins;
        BqsQue& que = p.Ctl->Que[handle];

        const std::span<std::byte> out(static_cast<std::byte*>(buffer), static_cast<std::size_t>(size));
        const int taken = TakeOldest(i, que, type, out, false);
        if (taken == kUnfit) return Fail(kBqsErrBadArg);
        if (taken != kNone) return taken;
        lock.Release();

        int waitFlag = kEventWaitForever;
        if (timeout == 0) return Fail(kBqsErrNotFound);
        if (timeout > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Fail(kBqsErrNotFound);
            // Flag 1 means "without limit": a millisecond left waits 2.
            waitFlag = static_cast<int>(std::clamp<std::int64_t>(left.count(), 2, INT_MAX));
        }
        if (T_Mutex_SemP_6(type, waitFlag) != 0) {
            ErrHere(kBqsErrEventWait);
            WriteSysLog("T_QueWrite: T_Mutex_SemP error Type[%d]", type);
            return Fail(kBqsErrEventWait);
        }
    }
}

int T_QueReadRun(int handle, void* buffer, int size, int count, int type) {
    if (CheckCall(handle, buffer, size, type) != 0) return -1;
    if (count < 1) return Fail(kBqsErrBadArg);
    Process& p = State();
    Lock lock;
    if (!LockOpenQueue(lock, handle, "T_QueReadRun")) return -1;
    const int i = p.Handles[handle].Ins;
    BqsQue& que = p.Ctl->Que[handle];
    auto* slots = static_cast<std::byte*>(buffer);
    const auto slot = static_cast<std::size_t>(size);
    int taken = 0;
    while (taken < count) {
        const std::span<std::byte> out(slots + static_cast<std::size_t>(taken) * slot, slot);
        const int length = TakeOldest(i, que, type, out, true);
        if (length == kNone) break;
        if (length == kUnfit) return taken;
        ++taken;
    }
    return taken > 0 ? taken : Fail(kBqsErrNotFound);
}

int T_QueTakeBack(int handle, const void* message, int length) {
    std::int32_t type = 0;
    if (message != nullptr && length >= 4) std::memcpy(&type, message, sizeof type);
    if (CheckCall(handle, message, length, type) != 0) return -1;
    Process& p = State();
    Lock lock;
    if (!LockOpenQueue(lock, handle, "T_QueTakeBack")) return -1;
    const int i = p.Handles[handle].Ins;
    BqsQue& que = p.Ctl->Que[handle];
    const int t = FindType(i, que, type);
    if (t < 0) return Fail(kBqsErrNotFound);
    InsView& v = p.Ins[i];
    BqsMsgType& mt = v.Types[t];
    const std::span<const std::byte> bytes(static_cast<const std::byte*>(message), static_cast<std::size_t>(length));
    // The walk never takes more steps than the pool has messages, whatever the links say.
    const int limit = p.Ctl->Ins[i].MsgNum;
    int m = DoubleLinkGetHead(&mt.Msgs);
    for (int steps = 0; m >= 0 && steps < limit && !SameBytes(i, m, bytes); ++steps)
        m = DoubleLinkGetNextNode(v.Msgs, &mt.Msgs, m);
    if (m < 0 || !SameBytes(i, m, bytes)) return Fail(kBqsErrNotFound);
    DoubleLinkRemoveByIndex(v.Msgs, &mt.Msgs, m);
    const int units = ReleaseMsg(i, m, {}, nullptr);
    mt.CurMsgs -= 1;
    mt.CurUnits -= units;
    que.CurMsgs -= 1;
    que.CurUnits -= units;
    if (DoubleLinkGetHead(&mt.Msgs) < 0) ReleaseType(i, que, t);
    return 0;
}
