// Mutex and event sets mapped whole: a set is one object, so it lives while
// any process holds it, vanishes with the last holder, killed or not, every
// member with it, and is swept as one when its holders died.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "ipc_test_util.h"
#include "platform/named_event.h"
#include "platform/named_mutex.h"

namespace {

using namespace std::chrono_literals;
using platform::IpcStatus;
using platform::NamedEvent;
using platform::NamedMutex;
using platform::WaitResult;

constexpr const char* kSet = "Global\\c:_node1-SEMR";
constexpr const char* kBase = "c:_node1";
constexpr int kMembers = 10;
constexpr int kEvents = 44;

using Mutexes = std::array<NamedMutex, kMembers>;
using Events = std::array<NamedEvent, kEvents>;

class NamedSets : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

TEST_F(NamedSets, ASetIsOneObjectWhoseMembersStandAlone) {
    Mutexes mutexes;
    Events events;
    ASSERT_EQ(NamedMutex::CreateSet(kSet, mutexes), IpcStatus::kOk);
    ASSERT_EQ(NamedEvent::CreateSet(kBase, events), IpcStatus::kOk);
    EXPECT_EQ(ns_.Leftovers().size(), 2u);
    Mutexes second;
    EXPECT_EQ(NamedMutex::CreateSet(kSet, second), IpcStatus::kExists);

    ipctest::SharedCounters flags;
    const pid_t other = ipctest::Spawn([&] {
        Mutexes own;
        Events ownEvents;
        if (NamedMutex::OpenSet(kSet, own) != IpcStatus::kOk) return 1;
        if (NamedEvent::OpenSet(kBase, ownEvents) != IpcStatus::kOk) return 2;
        if (own[3].Lock() != IpcStatus::kOk) return 3;
        flags[0] = 1;
        // Only member 7 is set; a wait on member 6 must not see it.
        if (ownEvents[7].WaitFor(10s) != WaitResult::kSignalled) return 4;
        if (ownEvents[6].WaitFor(0ms) != WaitResult::kTimedOut) return 5;
        own[3].Unlock();
        return 0;
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    // Member 3 is held over there; member 4 is free.
    ASSERT_EQ(mutexes[4].Lock(), IpcStatus::kOk);
    ASSERT_EQ(mutexes[4].Unlock(), IpcStatus::kOk);
    ASSERT_EQ(events[7].Set(), IpcStatus::kOk);
    ASSERT_EQ(ipctest::Reap(other), 0);

    // A member opened on its own shares the set this process holds.
    NamedEvent member;
    ASSERT_EQ(NamedEvent::OpenSetMember(kBase, 12, &member), IpcStatus::kOk);
    ASSERT_EQ(member.Set(), IpcStatus::kOk);
    EXPECT_EQ(events[12].WaitFor(0ms), WaitResult::kSignalled);
    // More members than the set has, or a set of another kind: refused.
    std::array<NamedEvent, kEvents + 1> tooMany;
    EXPECT_EQ(NamedEvent::OpenSet(kBase, tooMany), IpcStatus::kFailed);
    EXPECT_EQ(NamedEvent::OpenSetMember(kBase, kEvents, &member), IpcStatus::kFailed);
    std::array<NamedMutex, kMembers + 1> tooManyMutexes;
    EXPECT_EQ(NamedMutex::OpenSet(kSet, tooManyMutexes), IpcStatus::kFailed);
    EXPECT_EQ(NamedMutex::OpenSet("Global\\c:_node1-EVSET", second), IpcStatus::kFailed);
}

TEST_F(NamedSets, LastCloseRemovesTheSetWithEveryMember) {
    ipctest::SharedCounters flags;
    const pid_t creator = ipctest::Spawn([&] {
        Mutexes mutexes;
        Events events;
        if (NamedMutex::CreateSet(kSet, mutexes) != IpcStatus::kOk) return 1;
        if (NamedEvent::CreateSet(kBase, events) != IpcStatus::kOk) return 2;
        flags[0] = 1;
        while (flags[1].load() == 0) usleep(1000);
        return 0;  // the handles go with the child's scope
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    {
        Mutexes mutexes;
        Events events;
        ASSERT_EQ(NamedMutex::OpenSet(kSet, mutexes), IpcStatus::kOk);
        ASSERT_EQ(NamedEvent::OpenSet(kBase, events), IpcStatus::kOk);
        flags[1] = 1;
        ASSERT_EQ(ipctest::Reap(creator), 0);
        // Closing some members is not closing the set.
        for (int k = 0; k < kMembers - 1; ++k) mutexes[k].Close();
        for (int k = 0; k < kEvents - 1; ++k) events[k].Close();
        EXPECT_EQ(ns_.Leftovers().size(), 2u);
        ASSERT_EQ(mutexes[kMembers - 1].Lock(), IpcStatus::kOk);
        ASSERT_EQ(mutexes[kMembers - 1].Unlock(), IpcStatus::kOk);
    }
    EXPECT_TRUE(ns_.Leftovers().empty());
    Mutexes again;
    EXPECT_EQ(NamedMutex::OpenSet(kSet, again), IpcStatus::kNotFound);
    EXPECT_EQ(NamedMutex::CreateSet(kSet, again), IpcStatus::kOk);
}

TEST_F(NamedSets, AKilledHolderAbandonsItsMemberAndTheLastKilledLeavesAStaleSetThatIsSwept) {
    Mutexes mutexes;
    ASSERT_EQ(NamedMutex::CreateSet(kSet, mutexes), IpcStatus::kOk);
    ipctest::SharedCounters flags;
    const pid_t holder = ipctest::Spawn([&] {
        Mutexes own;
        Events events;
        if (NamedMutex::OpenSet(kSet, own) != IpcStatus::kOk) return 1;
        if (NamedEvent::CreateSet(kBase, events) != IpcStatus::kOk) return 2;
        if (own[2].Lock() != IpcStatus::kOk) return 3;
        flags[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
    ASSERT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);
    bool abandoned = false;
    ASSERT_EQ(mutexes[2].Lock(&abandoned), IpcStatus::kOk);
    EXPECT_TRUE(abandoned);
    ASSERT_EQ(mutexes[2].Unlock(), IpcStatus::kOk);
    // The killed holder was the event set's only one: stale, so absent.
    Events events;
    EXPECT_EQ(NamedEvent::OpenSet(kBase, events), IpcStatus::kNotFound);

    // Killed holders of both sets leave stale objects; a sweep removes them.
    const pid_t second = ipctest::Spawn([&] {
        Events own;
        if (NamedEvent::CreateSet(kBase, own) != IpcStatus::kOk) return 1;
        flags[0] = 2;
        ipctest::Park();
    });
    ASSERT_TRUE(flags.AwaitAtLeast(0, 2));
    // We were the mutex set's last holder: it goes; the event set stays.
    for (auto& m : mutexes) m.Close();
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    ipctest::KillAndReap(second);
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    platform::SweepStaleObjects();
    EXPECT_TRUE(ns_.Leftovers().empty());
    EXPECT_EQ(NamedEvent::CreateSet(kBase, events), IpcStatus::kOk);
}

// Processes that race to make or join one set all end in the same set.
TEST_F(NamedSets, RacingCreatorsAndOpenersMeetInOneSet) {
    constexpr int kRacers = 6;
    ipctest::SharedCounters flags(kRacers + 3);
    std::array<pid_t, kRacers> racers{};
    for (int r = 0; r < kRacers; ++r) {
        racers[r] = ipctest::Spawn([&, r] {
            while (flags[0].load() == 0) {
            }
            Mutexes own;
            IpcStatus status = NamedMutex::CreateSet(kSet, own);
            for (int tries = 0; status == IpcStatus::kExists || status == IpcStatus::kNotFound; ++tries) {
                if (tries > 1000) return 1;
                status = NamedMutex::OpenSet(kSet, own);
                if (status == IpcStatus::kNotFound) status = NamedMutex::CreateSet(kSet, own);
            }
            if (status != IpcStatus::kOk) return 2;
            // Member r counts takes under member 0: one set means no lost update.
            for (int i = 0; i < 200; ++i) {
                if (own[0].Lock() != IpcStatus::kOk) return 3;
                const int seen = flags[1].load();
                flags[1].store(seen + 1);
                own[0].Unlock();
            }
            flags[2 + r] = 1;
            while (flags[kRacers + 2].load() == 0) usleep(1000);
            return 0;
        });
    }
    flags[0] = 1;
    for (int r = 0; r < kRacers; ++r) ASSERT_TRUE(flags.AwaitAtLeast(2 + r, 1));
    EXPECT_EQ(flags[1].load(), kRacers * 200);
    EXPECT_EQ(ns_.Leftovers().size(), 1u);
    flags[kRacers + 2] = 1;
    for (const pid_t racer : racers) EXPECT_EQ(ipctest::Reap(racer), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
