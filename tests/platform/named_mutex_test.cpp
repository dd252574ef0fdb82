// Named mutexes: recursive, owned by a thread, taken over from a dead owner,
// exclusive across processes.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ipc_test_util.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"

namespace {

using platform::IpcStatus;
using platform::NamedMutex;

constexpr const char* kName = "Global\\c:_node1-SEMR-0004";

// The fixture's member is built before a test body and destroyed after it, so the namespace
// outlives the mutexes a body declares.
class NamedMutexTest : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

TEST_F(NamedMutexTest, HolderRetakesAndEveryTakeNeedsARelease) {
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    // Two takes and one release leave a count of one, which is what the foreign thread meets next.
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    // Still held once: another thread must not release it.
    IpcStatus foreign = IpcStatus::kOk;
    // The join comes before the read of foreign, so the two threads never touch it at once. It
    // starts as kOk, so the check below passes only if the call really returned kFailed.
    std::thread([&] { foreign = mutex.Unlock(); }).join();
    EXPECT_EQ(foreign, IpcStatus::kFailed);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    // Two takes allowed exactly two good releases, so the refused foreign one did not use up a
    // count.
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kFailed);
}

TEST_F(NamedMutexTest, CreateRefusesALiveMutexAndOpenNeedsOne) {
    NamedMutex first, second;
    EXPECT_EQ(NamedMutex::Open(kName, &second), IpcStatus::kNotFound);
    ASSERT_EQ(NamedMutex::Create(kName, &first), IpcStatus::kOk);
    // The refused create must leave second usable: the same handle opens the live mutex on the
    // next line.
    EXPECT_EQ(NamedMutex::Create(kName, &second), IpcStatus::kExists);
    EXPECT_EQ(NamedMutex::Open(kName, &second), IpcStatus::kOk);
}

TEST_F(NamedMutexTest, AnObjectThatIsNoMutexIsNotOpenedAsOne) {
    platform::SharedMemory segment;
    ASSERT_EQ(platform::SharedMemory::Create(kName, 48, &segment), IpcStatus::kOk);
    NamedMutex mutex;
    // Mutexes and segments share one set of names. The name exists here, so the answer is kFailed,
    // not the kNotFound of an absent object.
    EXPECT_EQ(NamedMutex::Open(kName, &mutex), IpcStatus::kFailed);
    EXPECT_FALSE(mutex.valid());
}

TEST_F(NamedMutexTest, MutexOfAKilledHolderIsTaken) {
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    ipctest::SharedCounters flags;
    pid_t holder = ipctest::Spawn([&] {
        NamedMutex own;
        if (NamedMutex::Open(kName, &own) != IpcStatus::kOk || own.Lock() != IpcStatus::kOk) return 1;
        // Raised only once the lock is held, so the parent cannot kill the child before the take.
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    // 128 + 9 = 137 shows that the signal ended the child; an early return of 1 would fail here.
    EXPECT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    // Consistent again: plain use goes on.
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
}

TEST_F(NamedMutexTest, OtherProcessWaitsUntilTheHolderReleases) {
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    ASSERT_EQ(mutex.Lock(), IpcStatus::kOk);
    ipctest::SharedCounters flags;
    pid_t waiter = ipctest::Spawn([&] {
        NamedMutex own;
        if (NamedMutex::Open(kName, &own) != IpcStatus::kOk) return 1;
        // Raised before the lock, since a blocked waiter could not report afterwards. It shows
        // only that the waiter is about to lock, hence the parent's pause.
        flags[0] = 1;
        if (own.Lock() != IpcStatus::kOk) return 2;
        flags[1] = 1;
        return own.Unlock() == IpcStatus::kOk ? 0 : 3;
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A slow waiter also leaves this at 0, so a short pause could hide an error but never cause a
    // false failure.
    EXPECT_EQ(flags[1].load(), 0) << "took a mutex this process holds";
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    EXPECT_EQ(ipctest::Reap(waiter), 0);
    EXPECT_EQ(flags[1].load(), 1);
}

// Takers that look at a held mutex, sleep on it and take it back and forth
// never hold it two at once.
TEST_F(NamedMutexTest, TakersOfSeveralProcessesExcludeEachOther) {
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    constexpr int kTakers = 3;
    constexpr int kTakes = 2000;
    // Counter 0 is the total guarded by the mutex; counter 1 counts the takers ready to start.
    ipctest::SharedCounters shared;
    std::vector<pid_t> takers;
    for (int t = 0; t < kTakers; ++t) {
        takers.push_back(ipctest::Spawn([&] {
            NamedMutex own;
            if (NamedMutex::Open(kName, &own) != IpcStatus::kOk) return 1;
            // All start together, so that they meet at the mutex.
            shared[1].fetch_add(1);
            if (!shared.AwaitAtLeast(1, kTakers)) return 4;
            for (int k = 0; k < kTakes; ++k) {
                // The relaxed accesses below give no order of their own, so each taker relies on
                // the mutex to see the last holder's store.
                if (own.Lock() != IpcStatus::kOk) return 2;
                // A read and a write apart: a second holder loses counts.
                const int seen = shared[0].load(std::memory_order_relaxed);
                // Yielding on every eighth take, 250 times per taker, lets others run between the
                // read and the write. If two holders both read 5, both store 6 and one take is
                // lost.
                if (k % 8 == 0) std::this_thread::yield();
                shared[0].store(seen + 1, std::memory_order_relaxed);
                if (own.Unlock() != IpcStatus::kOk) return 3;
            }
            return 0;
        }));
    }
    for (pid_t taker : takers) EXPECT_EQ(ipctest::Reap(taker), 0);
    // 3 takers with 2000 takes each must give exactly 6000; any overlap that loses a count makes
    // it less.
    EXPECT_EQ(shared[0].load(), kTakers * kTakes);
}

}  // namespace
