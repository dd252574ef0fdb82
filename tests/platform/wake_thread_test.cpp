// Wake-ups left by a set and made on the wake thread: every sleeper handed
// over is woken, and a set that finds nobody asleep leaves nothing to make.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "ipc_test_util.h"
#include "platform/named_event.h"
#include "platform/wake_thread.h"

namespace {

using namespace std::chrono_literals;
using platform::IpcStatus;
using platform::NamedEvent;
using platform::PendingWake;
using platform::WaitResult;

constexpr const char* kBase = "Global\\c:_wake10";
constexpr int kSleepers = 6;

class WakeThreadTest : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
    ipctest::SharedCounters flags_;
};

TEST_F(WakeThreadTest, HandedWakeUpsReachEverySleeper) {
    std::array<NamedEvent, kSleepers + 1> events;
    ASSERT_EQ(NamedEvent::CreateSet(kBase, events), IpcStatus::kOk);
    std::vector<pid_t> sleepers;
    for (int k = 0; k < kSleepers; ++k)
        sleepers.push_back(ipctest::Spawn([this, k] {
            NamedEvent event;
            if (NamedEvent::OpenSetMember(kBase, k, &event) != IpcStatus::kOk) return 1;
            flags_[0]++;
            // Bounded, so that a lost wake-up fails the test, not hangs it.
            const WaitResult result = event.WaitFor(30s);
            flags_[1]++;
            return result == WaitResult::kSignalled ? 0 : 2;
        }));
    ASSERT_TRUE(flags_.AwaitAtLeast(0, kSleepers));
    std::this_thread::sleep_for(200ms);  // past their spin, asleep

    platform::WakeThread waker;
    std::vector<PendingWake> wakes;
    for (int k = 0; k < kSleepers; ++k) {
        IpcStatus status = IpcStatus::kFailed;
        PendingWake wake;
        ASSERT_TRUE(events[k].Set(&status, &wake)) << "member " << k << " has a sleeper";
        EXPECT_EQ(status, IpcStatus::kOk);
        wakes.push_back(wake);
    }
    // Nobody sleeps on the last member, and a second set finds it set.
    for (int again = 0; again < 2; ++again) {
        IpcStatus status = IpcStatus::kFailed;
        PendingWake wake;
        EXPECT_FALSE(events[kSleepers].Set(&status, &wake));
        EXPECT_EQ(status, IpcStatus::kOk);
    }
    EXPECT_EQ(flags_[1].load(), 0) << "woken before the wake-ups were made";

    waker.Hand(std::span(wakes).first(2));
    waker.Hand(std::span(wakes).subspan(2));
    waker.Drain();
    EXPECT_EQ(waker.TakeFailures(), 0);
    ASSERT_TRUE(flags_.AwaitAtLeast(1, kSleepers));
    for (const pid_t pid : sleepers) EXPECT_EQ(ipctest::Reap(pid), 0);
}

// Sets made while the thread works on earlier ones are made too, and the
// thread ends cleanly with work still handed.
TEST_F(WakeThreadTest, ManyHandOversInARowAreAllMade) {
    std::array<NamedEvent, 1> events;
    ASSERT_EQ(NamedEvent::CreateSet(kBase, events), IpcStatus::kOk);
    const pid_t sleeper = ipctest::Spawn([this] {
        NamedEvent event;
        if (NamedEvent::OpenSetMember(kBase, 0, &event) != IpcStatus::kOk) return 1;
        for (int round = 0; round < 200; ++round) {
            const WaitResult result = event.WaitFor(30s);
            flags_[1]++;
            if (result != WaitResult::kSignalled) return 2;
        }
        return 0;
    });
    {
        platform::WakeThread waker;
        for (int round = 0; round < 200; ++round) {
            ASSERT_TRUE(flags_.AwaitAtLeast(1, round));
            IpcStatus status = IpcStatus::kFailed;
            PendingWake wake;
            if (events[0].Set(&status, &wake)) waker.Hand(std::span(&wake, 1));
            ASSERT_EQ(status, IpcStatus::kOk);
        }
    }
    EXPECT_EQ(ipctest::Reap(sleeper), 0);
    EXPECT_EQ(flags_[1].load(), 200);
}

}  // namespace
