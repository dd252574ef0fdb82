// Named events across processes: an auto-reset set releases one waiter, a
// manual-reset set releases all and stays, waits time out.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ipc_test_util.h"
#include "platform/named_event.h"
#include "platform/named_object.h"
#include "platform/object_records.h"

namespace {

using namespace std::chrono_literals;
using platform::EventReset;
using platform::EventWatch;
using platform::IpcStatus;
using platform::NamedEvent;
using platform::WaitResult;

constexpr const char* kName = "Global\\c:_node10012";

class NamedEventTest : public ::testing::Test {
protected:
    // Starts a child that opens the event, counts itself ready in counter 0,
    // waits without limit and counts its wake-up in counter 1.
    pid_t StartWaiter() {
        return ipctest::Spawn([this] {
            NamedEvent event;
            if (NamedEvent::Open(kName, &event) != IpcStatus::kOk) return 1;
            flags_[0]++;
            if (event.Wait() != WaitResult::kSignalled) return 2;
            flags_[1]++;
            return 0;
        });
    }

    ipctest::ScopedNamespace ns_;
    ipctest::SharedCounters flags_;
};

TEST_F(NamedEventTest, AutoResetSetWakesExactlyOneOfTwoWaitingProcesses) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    pid_t first = StartWaiter();
    pid_t second = StartWaiter();
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 2));
    std::this_thread::sleep_for(50ms);  // let both reach the wait

    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    ASSERT_TRUE(flags_.AwaitAtLeast(1, 1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(flags_[1].load(), 1) << "one set released two waiters";
    // The released wait consumed the set.
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);

    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    EXPECT_EQ(ipctest::Reap(first), 0);
    EXPECT_EQ(ipctest::Reap(second), 0);
    EXPECT_EQ(flags_[1].load(), 2);
}

TEST_F(NamedEventTest, ManualResetSetWakesAllWaitersAndStaysSet) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kManual, &event), IpcStatus::kOk);
    pid_t first = StartWaiter();
    pid_t second = StartWaiter();
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 2));
    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    EXPECT_EQ(ipctest::Reap(first), 0);
    EXPECT_EQ(ipctest::Reap(second), 0);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kSignalled);
    EXPECT_EQ(event.Wait(), WaitResult::kSignalled);
    EXPECT_EQ(event.Reset(), IpcStatus::kOk);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, TimedWaitExpiresWithoutASet) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.WaitFor(100ms), WaitResult::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, SetBeforeTheWaitIsKeptForOneWait) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    ASSERT_EQ(event.Set(), IpcStatus::kOk);  // a set event stays simply set
    EXPECT_EQ(event.WaitFor(10s), WaitResult::kSignalled);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, CreatingALiveEventInitialisesItAgain) {
    NamedEvent first;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kManual, &first), IpcStatus::kOk);
    ASSERT_EQ(first.Set(), IpcStatus::kOk);
    NamedEvent second;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &second), IpcStatus::kOk);
    EXPECT_EQ(first.WaitFor(0ms), WaitResult::kTimedOut);
    ASSERT_EQ(second.Set(), IpcStatus::kOk);
    EXPECT_EQ(first.WaitFor(0ms), WaitResult::kSignalled);
    EXPECT_EQ(second.WaitFor(0ms), WaitResult::kTimedOut) << "auto-reset now";
}

// A set decides by the sleepers' count whether to make the wake-up call, so
// the count must follow every sleep: raised while a process waits, back to
// zero after a wake-up and after a time-out.
TEST_F(NamedEventTest, SleepersAreCountedWhileTheyWait) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    platform::ObjectHandle raw;
    ASSERT_EQ(platform::ObjectHandle::Open(kName, true, &raw), IpcStatus::kOk);
    std::atomic_ref<uint32_t> waiters(reinterpret_cast<platform::EventRecord*>(raw.data())->waiters);

    EXPECT_EQ(event.WaitFor(20ms), WaitResult::kTimedOut);
    EXPECT_EQ(waiters.load(), 0u);
    const pid_t waiter = StartWaiter();
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 1));
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (waiters.load() != 1u && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiters.load(), 1u);
    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    EXPECT_EQ(ipctest::Reap(waiter), 0);
    EXPECT_EQ(waiters.load(), 0u);
}

bool Readable(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(within.count())) == 1 && (p.revents & POLLIN) != 0;
}

// A watcher sleeps in poll: a set by another process while it sleeps makes
// its descriptor readable; a set while it is awake is found by the next
// BeginSleep and sends nothing; one watcher per event.
TEST_F(NamedEventTest, WatcherIsWokenInPollOnlyWhileItSleeps) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    EventWatch watch;
    ASSERT_EQ(EventWatch::Start(event, &watch), IpcStatus::kOk);

    ASSERT_TRUE(watch.BeginSleep());
    EXPECT_FALSE(Readable(watch.fd(), 0ms));
    const pid_t setter = ipctest::Spawn([] {
        NamedEvent other;
        if (NamedEvent::Open(kName, &other) != IpcStatus::kOk) return 1;
        return other.Set() == IpcStatus::kOk ? 0 : 2;
    });
    EXPECT_TRUE(Readable(watch.fd(), 30s));
    EXPECT_TRUE(watch.EndSleep()) << "the set was not taken";
    EXPECT_EQ(ipctest::Reap(setter), 0);

    // Awake: the set is kept for the next look, and nothing is sent.
    ASSERT_EQ(event.Set(), IpcStatus::kOk);
    EXPECT_FALSE(Readable(watch.fd(), 0ms));
    EXPECT_FALSE(watch.BeginSleep()) << "a pending set must stop the sleep";
    ASSERT_TRUE(watch.BeginSleep());
    EXPECT_FALSE(Readable(watch.fd(), 20ms));
    EXPECT_FALSE(watch.EndSleep());
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);

    NamedEvent again;
    ASSERT_EQ(NamedEvent::Open(kName, &again), IpcStatus::kOk);
    EventWatch second;
    EXPECT_EQ(EventWatch::Start(again, &second), IpcStatus::kFailed);
}

// A watcher with nothing else to poll sleeps on the event itself: a set by
// another process ends the sleep without a ring on the socket, and a sleep
// that nothing ends lasts its limit.
TEST_F(NamedEventTest, WatcherSleepingOnTheEventIsWokenWithoutARing) {
    NamedEvent event;
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    EventWatch watch;
    ASSERT_EQ(EventWatch::Start(event, &watch), IpcStatus::kOk);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.SleepFor(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);

    const pid_t setter = ipctest::Spawn([] {
        NamedEvent other;
        if (NamedEvent::Open(kName, &other) != IpcStatus::kOk) return 1;
        std::this_thread::sleep_for(20ms);
        return other.Set() == IpcStatus::kOk ? 0 : 2;
    });
    EXPECT_TRUE(watch.SleepFor(30'000ms)) << "the set did not end the sleep";
    EXPECT_EQ(ipctest::Reap(setter), 0);
    EXPECT_FALSE(Readable(watch.fd(), 0ms)) << "a futex sleeper was rung";
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut) << "the set was not taken";
}

TEST_F(NamedEventTest, OpenNeedsALiveEvent) {
    NamedEvent event;
    EXPECT_EQ(NamedEvent::Open(kName, &event), IpcStatus::kNotFound);
    EXPECT_EQ(event.Set(), IpcStatus::kFailed);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kFailed);
}

TEST_F(NamedEventTest, EventOfAKilledCreatorIsGoneAndMadeAnew) {
    pid_t creator = ipctest::Spawn([this] {
        NamedEvent event;
        if (NamedEvent::Create(kName, EventReset::kManual, &event) != IpcStatus::kOk) return 1;
        event.Set();
        flags_[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 1));
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    NamedEvent event;
    EXPECT_EQ(NamedEvent::Open(kName, &event), IpcStatus::kNotFound);
    ASSERT_EQ(NamedEvent::Create(kName, EventReset::kAuto, &event), IpcStatus::kOk);
    EXPECT_EQ(event.WaitFor(0ms), WaitResult::kTimedOut);
    event.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(NamedEventTest, ManyEventsAboveTheUsualDescriptorLimit) {
    std::vector<NamedEvent> events(2100);
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(NamedEvent::Create("Global\\many" + std::to_string(i), EventReset::kAuto, &events[i]),
                  IpcStatus::kOk)
            << i;
    }
    ASSERT_EQ(events.back().Set(), IpcStatus::kOk);
    EXPECT_EQ(events.back().WaitFor(0ms), WaitResult::kSignalled);
    events.clear();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
