// Named semaphores: counts bounded by their maximum, a release waking a
// sleeper of another process, several waiters each taking one unit.
#include <gtest/gtest.h>

#include "ipc_test_util.h"
#include "platform/named_event.h"
#include "platform/named_semaphore.h"

namespace {

using platform::IpcStatus;
using platform::NamedSemaphore;
using platform::WaitResult;

// Runs NamedSemaphore through creation, opening, release and waiting under one shared name, which
// each test finds unused because the fixture holds a fresh namespace. Two cases stay within one
// process and check returned statuses. The last spawns children that open the parent's semaphore
// by name and report progress through shared counters.
constexpr const char* kName = "Global\\c:_node-SEMW-0000";

class NamedSemaphoreTest : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

TEST_F(NamedSemaphoreTest, CountsStayWithinZeroAndTheMaximum) {
    NamedSemaphore bad;
    // An initial count of 3 over a maximum of 2 is refused, and the name stays free for the next
    // create.
    EXPECT_EQ(NamedSemaphore::Create(kName, 3, 2, &bad), IpcStatus::kBadArgument);
    NamedSemaphore semaphore;
    ASSERT_EQ(NamedSemaphore::Create(kName, 1, 2, &semaphore), IpcStatus::kOk);
    NamedSemaphore again;
    EXPECT_EQ(NamedSemaphore::Create(kName, 1, 2, &again), IpcStatus::kExists);
    // From 1 of 2, this release reaches 2; the refused one adds nothing, so exactly two waits
    // succeed before the third times out.
    EXPECT_EQ(semaphore.Release(), IpcStatus::kOk);
    EXPECT_EQ(semaphore.Release(), IpcStatus::kFailed) << "past the maximum";
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kSignalled);
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kSignalled);
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kTimedOut);
    semaphore.Close();
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kFailed);
    EXPECT_EQ(semaphore.Release(), IpcStatus::kFailed);
}

TEST_F(NamedSemaphoreTest, OpenFindsOnlyASemaphore) {
    NamedSemaphore semaphore;
    EXPECT_EQ(NamedSemaphore::Open(kName, &semaphore), IpcStatus::kNotFound);
    platform::NamedEvent event;
    ASSERT_EQ(platform::NamedEvent::Create(kName, platform::EventReset::kAuto, &event), IpcStatus::kOk);
    // The name exists but belongs to an event, hence kFailed rather than kNotFound.
    EXPECT_EQ(NamedSemaphore::Open(kName, &semaphore), IpcStatus::kFailed);
}

TEST_F(NamedSemaphoreTest, EachReleaseFreesOneSleeperOfAnotherProcess) {
    NamedSemaphore semaphore;
    ASSERT_EQ(NamedSemaphore::Create(kName, 0, 10000, &semaphore), IpcStatus::kOk);
    ipctest::SharedCounters counters(2);
    constexpr int kWaiters = 3;
    std::vector<pid_t> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(ipctest::Spawn([&] {
            NamedSemaphore opened;
            if (NamedSemaphore::Open(kName, &opened) != IpcStatus::kOk) return 1;
            // Counted before the wait, so the parent knows the semaphore is open here, not that
            // this child already sleeps.
            counters[0]++;
            if (opened.Wait() != WaitResult::kSignalled) return 2;
            counters[1]++;
            return 0;
        }));
    }
    ASSERT_TRUE(counters.AwaitAtLeast(0, kWaiters));
    for (int released = 1; released <= kWaiters; ++released) {
        // Starting from zero, each release must let one more waiter finish before the next is
        // issued.
        ASSERT_EQ(semaphore.Release(), IpcStatus::kOk);
        ASSERT_TRUE(counters.AwaitAtLeast(1, released));
    }
    for (pid_t pid : waiters) EXPECT_EQ(ipctest::Reap(pid), 0);
    EXPECT_EQ(counters[1].load(), kWaiters);
    EXPECT_EQ(semaphore.TryWait(), WaitResult::kTimedOut) << "every unit was taken once";
}

}  // namespace
