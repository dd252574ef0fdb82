// Named mutexes: recursive, owned by a thread, taken over from a dead owner,
// exclusive across processes.
#include <gtest/gtest.h>

#include <thread>

#include "ipc_test_util.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"

namespace {

using platform::IpcStatus;
using platform::NamedMutex;

constexpr const char* kName = "Global\\c:_node1-SEMR-0004";

class NamedMutexTest : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

TEST_F(NamedMutexTest, HolderRetakesAndEveryTakeNeedsARelease) {
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Lock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    // Still held once: another thread must not release it.
    IpcStatus foreign = IpcStatus::kOk;
    std::thread([&] { foreign = mutex.Unlock(); }).join();
    EXPECT_EQ(foreign, IpcStatus::kFailed);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kFailed);
}

TEST_F(NamedMutexTest, CreateRefusesALiveMutexAndOpenNeedsOne) {
    NamedMutex first, second;
    EXPECT_EQ(NamedMutex::Open(kName, &second), IpcStatus::kNotFound);
    ASSERT_EQ(NamedMutex::Create(kName, &first), IpcStatus::kOk);
    EXPECT_EQ(NamedMutex::Create(kName, &second), IpcStatus::kExists);
    EXPECT_EQ(NamedMutex::Open(kName, &second), IpcStatus::kOk);
}

TEST_F(NamedMutexTest, AnObjectThatIsNoMutexIsNotOpenedAsOne) {
    platform::SharedMemory segment;
    ASSERT_EQ(platform::SharedMemory::Create(kName, 48, &segment), IpcStatus::kOk);
    NamedMutex mutex;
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
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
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
        flags[0] = 1;
        if (own.Lock() != IpcStatus::kOk) return 2;
        flags[1] = 1;
        return own.Unlock() == IpcStatus::kOk ? 0 : 3;
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(flags[1].load(), 0) << "took a mutex this process holds";
    EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
    EXPECT_EQ(ipctest::Reap(waiter), 0);
    EXPECT_EQ(flags[1].load(), 1);
}

}  // namespace
