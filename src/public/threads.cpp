#include "public/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

extern "C" {
ZorThreadCtrl g_ThCtrl = {0, 0, 0, 0, nullptr};
}

namespace {

// No thread has id 0: a slot holds it between its reservation and the moment
// its thread writes its own id.
constexpr int32_t kStartingThreadId = 0;
constexpr int32_t kFreeThreadId = -1;

struct ThreadRecord {
    pthread_t thread;
    int32_t slot;           // -1 once the thread has left its slot
    bool registered;        // the thread has written its id into its slot
    bool finished;          // the thread's routine has returned or unwound
    bool joining;           // a wait or a stop is joining it
};

struct ThreadTable {
    // Threads start, leave their slots and end while others create, wait and
    // stop, so the table is guarded even though callers are meant to set it
    // up first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ZorThreadSlot> slots;
    std::map<ZorThreadHandle, ThreadRecord> handles;
    ZorThreadHandle nextHandle = 1;
};

// Never destroyed: threads may still be running while the process exits.
union Immortal {
    ThreadTable table;
    Immortal() : table() {}
    ~Immortal() {}
};

ThreadTable& Table() {
    static Immortal state;
    return state.table;
}

using Lock = std::unique_lock<std::mutex>;

int Fail(int code, int result) {
    g_ThCtrl.ErrCode = code;
    return result;
}

int CurrentThreadId() { return static_cast<int>(gettid()); }

int OwnSlot(const ThreadTable& t) {
    const int32_t id = CurrentThreadId();
    for (size_t i = 0; i < t.slots.size(); ++i) {
        if (t.slots[i].ThreadId == id) return static_cast<int>(i);
    }
    return -1;
}

ZorThreadSlot FreeSlotValue() {
    ZorThreadSlot slot{};
    slot.ThreadId = kFreeThreadId;
    return slot;
}

void FreeSlot(ThreadTable& t, int index) {
    auto& slot = t.slots[index];
    if (auto it = t.handles.find(slot.hThread); it != t.handles.end() && it->second.slot == index)
        it->second.slot = -1;
    slot = FreeSlotValue();
    --g_ThCtrl.UsedNum;
}

// Closes a joined thread's handle and frees the slot it still held.
void CloseHandle(ThreadTable& t, ZorThreadHandle handle) {
    auto it = t.handles.find(handle);
    if (it == t.handles.end()) return;
    if (it->second.slot >= 0) FreeSlot(t, it->second.slot);
    t.handles.erase(it);
}

// The record of a handle that may be joined by the calling thread, or null:
// unknown and closed handles, handles already being joined and the calling
// thread's own handle are refused.
ThreadRecord* JoinableRecord(ThreadTable& t, ZorThreadHandle handle) {
    if (handle == 0) return nullptr;
    auto it = t.handles.find(handle);
    if (it == t.handles.end() || it->second.joining) return nullptr;
    if (pthread_equal(it->second.thread, pthread_self())) return nullptr;
    return &it->second;
}

void JoinAndClose(ThreadTable& t, Lock& lock, ZorThreadHandle handle) {
    ThreadRecord& record = t.handles.at(handle);
    record.joining = true;
    const pthread_t thread = record.thread;
    lock.unlock();
    pthread_join(thread, nullptr);
    lock.lock();
    CloseHandle(t, handle);
}

struct StartRecord {
    ZorThreadRoutine routine;
    void* parameter;
    ZorThreadHandle handle;
};

// Marks the thread finished when its routine returns and also when a stop
// unwinds it.
class FinishGuard {
public:
    explicit FinishGuard(ZorThreadHandle handle) : handle_(handle) {}
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;
    ~FinishGuard() {
        ThreadTable& t = Table();
        {
            Lock lock(t.mutex);
            if (auto it = t.handles.find(handle_); it != t.handles.end())
                it->second.finished = true;
        }
        t.changed.notify_all();
    }

private:
    ZorThreadHandle handle_;
};

void* StartThread(void* raw) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(raw));
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    FinishGuard finish(start->handle);
    ThreadTable& t = Table();
    {
        Lock lock(t.mutex);
        if (auto it = t.handles.find(start->handle); it != t.handles.end()) {
            if (it->second.slot >= 0) t.slots[it->second.slot].ThreadId = CurrentThreadId();
            it->second.registered = true;
        }
    }
    t.changed.notify_all();
    start->routine(start->parameter);
    return nullptr;
}

}  // namespace

extern "C" {

int zor_InitThread(int n) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    if (n <= 0 || g_ThCtrl.UsedNum > 0) return Fail(kThrBadArg, -1);
    std::vector<ZorThreadSlot> fresh;
    try {
        fresh.assign(static_cast<size_t>(n), FreeSlotValue());
    } catch (const std::bad_alloc&) {
        return Fail(kThrNoMemory, -1);
    } catch (const std::length_error&) {
        return Fail(kThrNoMemory, -1);
    }
    t.slots.swap(fresh);
    g_ThCtrl.SlotNum = n;
    g_ThCtrl.UsedNum = 0;
    g_ThCtrl.Table = t.slots.data();
    return 0;
}

int zor_GetThreadId(void) { return CurrentThreadId(); }

int zor_GetThreadSeq(void) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    const int slot = OwnSlot(t);
    return slot < 0 ? Fail(kThrNoSlot, -1) : slot;
}

int zor_ClearCurrentThread(void) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    const int slot = OwnSlot(t);
    if (slot < 0) return Fail(kThrNoSlot, -1);
    FreeSlot(t, slot);
    return 0;
}

int zor_ClrearThread(void) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    // Open handles survive the table: their threads can still be waited for.
    for (auto& [handle, record] : t.handles) record.slot = -1;
    std::vector<ZorThreadSlot>().swap(t.slots);
    g_ThCtrl.SlotNum = 0;
    g_ThCtrl.UsedNum = 0;
    g_ThCtrl.Table = nullptr;
    return 0;
}

int zor_CreateThread(const ZorThreadCreate* create) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    if (create == nullptr || create->lpStartAddress == nullptr) return Fail(kThrBadArg, -1);
    int slot = -1;
    for (size_t i = 0; i < t.slots.size() && slot < 0; ++i) {
        if (t.slots[i].ThreadId == kFreeThreadId) slot = static_cast<int>(i);
    }
    if (slot < 0) return Fail(kThrNoFreeSlot, -4);

    const ZorThreadHandle handle = t.nextHandle++;
    auto start = std::make_unique<StartRecord>(
        StartRecord{create->lpStartAddress, create->lpParameter, handle});
    pthread_t thread;
    if (const int rc = pthread_create(&thread, nullptr, StartThread, start.get()); rc != 0) {
        g_ThCtrl.SysErr = rc;
        return Fail(kThrCreate, -1);
    }
    start.release();  // the thread owns it now
    t.handles.emplace(handle, ThreadRecord{thread, slot, false, false, false});
    auto& row = t.slots[slot];
    row = FreeSlotValue();
    row.hThread = handle;
    row.ThreadId = kStartingThreadId;
    ++g_ThCtrl.UsedNum;
    // Return only once the slot carries the thread's id, so that the slot is
    // complete for the caller and for the thread's own calls.
    t.changed.wait(lock, [&] {
        auto it = t.handles.find(handle);
        return it == t.handles.end() || it->second.registered;
    });
    return slot;
}

int zor_StopThread(ZorThreadHandle handle) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    ThreadRecord* record = JoinableRecord(t, handle);
    if (record == nullptr) {
        const auto it = t.handles.find(handle);
        // A thread cannot stop and join itself.
        const bool self =
            it != t.handles.end() && pthread_equal(it->second.thread, pthread_self());
        return Fail(self ? kThrTerminate : kThrBadArg, -1);
    }
    record->joining = true;
    if (const int rc = pthread_cancel(record->thread); rc != 0 && rc != ESRCH) {
        record->joining = false;
        g_ThCtrl.SysErr = rc;
        return Fail(kThrTerminate, -1);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kStopThreadWaitSeconds);
    const bool finished = t.changed.wait_until(lock, deadline, [&] {
        return t.handles.at(handle).finished;
    });
    if (!finished) {
        // Still running: the cancellation stays pending, the handle open.
        t.handles.at(handle).joining = false;
        return Fail(kThrTerminate, -1);
    }
    JoinAndClose(t, lock, handle);
    return 0;
}

int zor_WaitForAllThreadStop(void) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    std::vector<ZorThreadHandle> waited;
    for (auto& [handle, record] : t.handles) {
        if (JoinableRecord(t, handle) == nullptr) continue;
        record.joining = true;
        waited.push_back(handle);
    }
    for (const ZorThreadHandle handle : waited) {
        const pthread_t thread = t.handles.at(handle).thread;
        lock.unlock();
        pthread_join(thread, nullptr);
        lock.lock();
        CloseHandle(t, handle);
    }
    return 0;
}

int zor_WaitForSingleThreadStop(ZorThreadHandle handle) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    if (JoinableRecord(t, handle) == nullptr) return Fail(kThrBadArg, -1);
    JoinAndClose(t, lock, handle);
    return 0;
}

int zor_GetThreadErr(void) {
    ThreadTable& t = Table();
    Lock lock(t.mutex);
    const int slot = OwnSlot(t);
    return slot < 0 ? -1 : t.slots[slot].ErrNo;
}

}  // extern "C"
