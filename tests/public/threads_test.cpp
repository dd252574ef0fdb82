// The thread-slot table: creating threads in slots, their handles, waiting
// for them and stopping them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "public/threads.h"

namespace {

// Threads block reading a pipe: a blocking read is a cancellation point, and
// writing releases them.
class Gate {
public:
    Gate() { EXPECT_EQ(0, pipe2(fds_, O_CLOEXEC)); }
    ~Gate() {
        close(fds_[0]);
        close(fds_[1]);
    }
    void Wait() {
        char byte;
        (void)!read(fds_[0], &byte, 1);
    }
    // Each waiting thread consumes one byte, so the count must match the threads to be released.
    // Bytes stay in the pipe, so opening the gate before a thread reaches Wait works as well.
    void Open(int threads) {
        for (int i = 0; i < threads; ++i) (void)!write(fds_[1], "x", 1);
    }

private:
    int fds_[2] = {-1, -1};
};

// The thread writes the atomic members while the test reads them; gate and clearSlot are plain
// because they are set before the thread starts. The object lives in the test body, which must
// therefore wait for its threads before it returns.
struct Worker {
    Gate* gate = nullptr;
    // The start value is neither a slot number nor the -1 for no slot, so a test can tell that the
    // thread has not yet stored its number.
    std::atomic<int> seq{-99};
    std::atomic<int> id{0};
    std::atomic<int> err{0};
    std::atomic<bool> done{false};
    std::atomic<bool> unwound{false};
    bool clearSlot = false;
};

// Sets a flag when its scope is left, also by a stop's unwinding.
struct UnwindFlag {
    explicit UnwindFlag(std::atomic<bool>& flag) : flag_(flag) {}
    ~UnwindFlag() { flag_ = true; }
    std::atomic<bool>& flag_;
};

unsigned int RunWorker(void* raw) {
    auto* w = static_cast<Worker*>(raw);
    // Constructed before anything can block, so a stop during the read in Wait leaves its scope
    // and sets the flag. The done member then stays false, which tells a stop from a normal end.
    UnwindFlag unwound(w->unwound);
    w->seq = zor_GetThreadSeq();
    w->id = zor_GetThreadId();
    // Without a slot the number is -1 and must not be used as a table index. With one, the thread
    // stores a value in its own entry and reads it back through zor_GetThreadErr.
    if (w->seq >= 0) {
        g_ThCtrl.Table[w->seq].ErrNo = 42;
        w->err = zor_GetThreadErr();
    }
    if (w->gate != nullptr) w->gate->Wait();
    // The thread gives up its slot itself before it ends, so the slot can be empty while its
    // handle is still to be waited for.
    if (w->clearSlot) zor_ClearCurrentThread();
    w->done = true;
    return 0;
}

// Returns the slot number, or a negative value on refusal. The tests need HandleOf to get from the
// slot to the handle that waiting and stopping take.
int Start(Worker& w) {
    const ZorThreadCreate create{nullptr, RunWorker, &w};
    return zor_CreateThread(&create);
}

// The handle has to be fetched while the thread still holds the slot, since a freed slot is given
// to the next thread.
ZorThreadHandle HandleOf(int slot) { return g_ThCtrl.Table[slot].hThread; }

class ThreadSlotsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, zor_InitThread(3)); }
    // The threads must be finished before the table goes, because a running worker still writes
    // into its entry.
    void TearDown() override {
        zor_WaitForAllThreadStop();
        zor_ClrearThread();
    }
};

TEST(ThreadInitTest, AllocatesFreeSlotsAndRefusesBadCounts) {
    EXPECT_EQ(-1, zor_InitThread(0));
    EXPECT_EQ(kThrBadArg, g_ThCtrl.ErrCode);
    EXPECT_EQ(-1, zor_InitThread(-5));
    ASSERT_EQ(0, zor_InitThread(4));
    EXPECT_EQ(4, g_ThCtrl.SlotNum);
    EXPECT_EQ(0, g_ThCtrl.UsedNum);
    ASSERT_NE(nullptr, g_ThCtrl.Table);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(-1, g_ThCtrl.Table[i].ThreadId);
        EXPECT_EQ(0, g_ThCtrl.Table[i].hThread);
    }
    EXPECT_EQ(0, zor_ClrearThread());
    EXPECT_EQ(0, g_ThCtrl.SlotNum);
    EXPECT_EQ(nullptr, g_ThCtrl.Table);
}

TEST(ThreadInitTest, CreateWithoutTableOrRecordIsRefused) {
    // Removes any table first, so that the next call really meets the state without one. That
    // state gives -4, the same result as a full table.
    zor_ClrearThread();
    Worker w;
    EXPECT_EQ(-4, Start(w));
    EXPECT_EQ(kThrNoFreeSlot, g_ThCtrl.ErrCode);
    ASSERT_EQ(0, zor_InitThread(1));
    EXPECT_EQ(-1, zor_CreateThread(nullptr));
    EXPECT_EQ(kThrBadArg, g_ThCtrl.ErrCode);
    const ZorThreadCreate noRoutine{nullptr, nullptr, &w};
    EXPECT_EQ(-1, zor_CreateThread(&noRoutine));
    EXPECT_EQ(kThrBadArg, g_ThCtrl.ErrCode);
    zor_ClrearThread();
}

TEST_F(ThreadSlotsTest, ThreadRunsInTheFirstFreeSlotAndKnowsIt) {
    // Two gates let the test end the first thread while the second keeps slot 1 occupied.
    Gate firstGate, otherGate;
    Worker first, second, third;
    first.gate = &firstGate;
    second.gate = third.gate = &otherGate;
    first.clearSlot = true;
    ASSERT_EQ(0, Start(first));
    ASSERT_EQ(1, Start(second));
    EXPECT_EQ(2, g_ThCtrl.UsedNum);
    // The slot is complete when CreateThread returns.
    EXPECT_GT(g_ThCtrl.Table[0].ThreadId, 0);
    EXPECT_NE(0, HandleOf(0));
    EXPECT_NE(HandleOf(0), HandleOf(1));

    // Saved before the release, because this thread clears its own slot and the handle can then no
    // longer be looked up there.
    const ZorThreadHandle firstHandle = HandleOf(0);
    firstGate.Open(1);
    EXPECT_EQ(0, zor_WaitForSingleThreadStop(firstHandle));
    EXPECT_TRUE(first.done);
    EXPECT_EQ(0, first.seq);
    EXPECT_EQ(42, first.err);  // its own slot's error word
    EXPECT_EQ(-1, g_ThCtrl.Table[0].ThreadId);
    EXPECT_EQ(1, g_ThCtrl.UsedNum);

    // Slot 1 is still held, so this shows that the search for a free slot starts again from the
    // bottom. Both remaining threads wait at otherGate, hence the two bytes.
    EXPECT_EQ(0, Start(third));  // slot 0 is free again
    otherGate.Open(2);
    EXPECT_EQ(0, zor_WaitForAllThreadStop());
    EXPECT_EQ(1, second.seq);
    EXPECT_EQ(0, third.seq);
    EXPECT_EQ(0, g_ThCtrl.UsedNum);
}

TEST_F(ThreadSlotsTest, SlotIdsAreTheThreadsOwn) {
    Gate gate;
    Worker w;
    w.gate = &gate;
    const int slot = Start(w);
    ASSERT_EQ(0, slot);
    while (w.id == 0) usleep(1000);
    // The thread has stored its own id by now, and the table must hold the same one; the calling
    // thread's id is a different number.
    EXPECT_EQ(w.id, g_ThCtrl.Table[slot].ThreadId);
    EXPECT_NE(zor_GetThreadId(), w.id);
    EXPECT_EQ(static_cast<int>(gettid()), zor_GetThreadId());
    gate.Open(1);
    EXPECT_EQ(0, zor_WaitForAllThreadStop());
}

TEST_F(ThreadSlotsTest, ExhaustedTableRefusesWithMinusFour) {
    Gate gate;
    Worker workers[4];
    for (int i = 0; i < 3; ++i) {
        workers[i].gate = &gate;
        EXPECT_EQ(i, Start(workers[i]));
    }
    workers[3].gate = &gate;
    // The fourth thread is never started, so UsedNum stays at 3 and three bytes release everything
    // that waits.
    EXPECT_EQ(-4, Start(workers[3]));
    EXPECT_EQ(kThrNoFreeSlot, g_ThCtrl.ErrCode);
    EXPECT_EQ(3, g_ThCtrl.UsedNum);
    gate.Open(3);
    EXPECT_EQ(0, zor_WaitForAllThreadStop());
}

TEST_F(ThreadSlotsTest, CallerWithoutSlotHasNoSeqNorError) {
    // The test's own thread was not created through the table, so each call that looks for the
    // caller's slot fails with -1.
    EXPECT_EQ(-1, zor_GetThreadSeq());
    EXPECT_EQ(kThrNoSlot, g_ThCtrl.ErrCode);
    EXPECT_EQ(-1, zor_GetThreadErr());
    EXPECT_EQ(-1, zor_ClearCurrentThread());
}

TEST_F(ThreadSlotsTest, WaitForAllWaitsForEveryThreadAndFreesTheirSlots) {
    Gate gate;
    Worker workers[3];
    std::vector<ZorThreadHandle> handles;
    for (auto& w : workers) {
        w.gate = &gate;
        const int slot = Start(w);
        ASSERT_GE(slot, 0);
        // The handles are collected while the slots are in use; after the wait for all, the table
        // can no longer supply them.
        handles.push_back(HandleOf(slot));
    }
    gate.Open(3);
    EXPECT_EQ(0, zor_WaitForAllThreadStop());
    for (auto& w : workers) EXPECT_TRUE(w.done);
    EXPECT_EQ(0, g_ThCtrl.UsedNum);
    // Their handles are closed: using one again is refused, not a crash.
    for (auto handle : handles) EXPECT_EQ(-1, zor_WaitForSingleThreadStop(handle));
}

TEST_F(ThreadSlotsTest, StopEndsAThreadBlockedAtACancellationPoint) {
    Gate gate;  // never opened
    Worker w;
    w.gate = &gate;
    const int slot = Start(w);
    ASSERT_GE(slot, 0);
    // Once seq has changed, the worker has built its unwind flag and is on its way to the blocking
    // read. A stop before that could leave the flag unset.
    const ZorThreadHandle handle = HandleOf(slot);
    while (w.seq == -99) usleep(1000);

    EXPECT_EQ(0, zor_StopThread(handle));
    EXPECT_TRUE(w.unwound);  // its stack was unwound
    EXPECT_FALSE(w.done);
    EXPECT_EQ(-1, g_ThCtrl.Table[slot].ThreadId);
    EXPECT_EQ(0, g_ThCtrl.UsedNum);
    // The handle is closed.
    EXPECT_EQ(-1, zor_StopThread(handle));
    EXPECT_EQ(kThrBadArg, g_ThCtrl.ErrCode);
    EXPECT_EQ(-1, zor_WaitForSingleThreadStop(handle));
}

TEST_F(ThreadSlotsTest, BadHandlesAreRefused) {
    EXPECT_EQ(-1, zor_StopThread(0));
    EXPECT_EQ(kThrBadArg, g_ThCtrl.ErrCode);
    // A number that belongs to no thread must be refused like 0, not passed on as if it were a
    // handle.
    EXPECT_EQ(-1, zor_StopThread(123456));
    EXPECT_EQ(-1, zor_WaitForSingleThreadStop(0));
    EXPECT_EQ(-1, zor_WaitForSingleThreadStop(-7));
}

// Finds its own handle through its slot number, which works because the thread was created through
// the table. The outcome goes back through the argument.
unsigned int StopSelf(void* raw) {
    auto* result = static_cast<std::atomic<int>*>(raw);
    *result = zor_StopThread(g_ThCtrl.Table[zor_GetThreadSeq()].hThread);
    return 0;
}

TEST_F(ThreadSlotsTest, AThreadCannotStopItself) {
    // Starts at a value that is not the expected -1, so a thread that never ran cannot pass. The
    // wait below must come before the check, also because the variable lives in this test body.
    std::atomic<int> result{1};
    const ZorThreadCreate create{nullptr, StopSelf, &result};
    ASSERT_GE(zor_CreateThread(&create), 0);
    zor_WaitForAllThreadStop();
    EXPECT_EQ(-1, result);
    // The handle itself is valid, so the error is the one for a failed stop and not kThrBadArg.
    EXPECT_EQ(kThrTerminate, g_ThCtrl.ErrCode);
}

struct Spinner {
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
};

unsigned int Spin(void* raw) {
    auto* s = static_cast<Spinner*>(raw);
    s->running = true;
    // The loop just reads an atomic and makes no blocking call, so a cancellation request stays
    // pending. The thread ends when release is set, so the test has to set it before spinner goes
    // out of scope.
    while (!s->release) {
    }
    return 0;
}

// A thread that never reaches a cancellation point cannot be stopped; the
// handle stays open so that it can still be waited for.
TEST_F(ThreadSlotsTest, StopOfAThreadWithoutCancellationPointsFails) {
    Spinner spinner;
    const ZorThreadCreate create{nullptr, Spin, &spinner};
    const int slot = zor_CreateThread(&create);
    ASSERT_GE(slot, 0);
    const ZorThreadHandle handle = HandleOf(slot);
    while (!spinner.running) usleep(1000);
    // The failed stop must keep the slot and the handle. That is why the wait after the release
    // succeeds and brings UsedNum back to 0.
    EXPECT_EQ(-1, zor_StopThread(handle));
    EXPECT_EQ(kThrTerminate, g_ThCtrl.ErrCode);
    spinner.release = true;
    EXPECT_EQ(0, zor_WaitForSingleThreadStop(handle));
    EXPECT_EQ(0, g_ThCtrl.UsedNum);
}

}  // namespace
