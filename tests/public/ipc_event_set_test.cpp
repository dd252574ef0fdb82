// The process's event set through zorpublic: its size, auto-reset wake-ups
// across processes, polls and timed waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc_test_util.h"
#include "platform/object_records.h"
#include "public/ipc.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBase = "c:_node1";

class IpcEventSet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(T_Mutex_SetCount_6(0), 0); }
    void TearDown() override {
        EXPECT_EQ(T_Mutex_Close_6(), 0);
        EXPECT_TRUE(ns_.Leftovers().empty());
    }

    // Whether the set over base holds member k: the set is one object of
    // one record per member.
    bool Exists(int member, const char* base = kBase) {
        const std::string file = "/dev/shm/" + ipctest::ObjectPrefix(ns_.name()) + "Global\\" + base + "-EVSET";
        struct stat st{};
        if (stat(file.c_str(), &st) != 0) return false;
        return static_cast<std::size_t>(st.st_size) >= (member + 1) * sizeof(platform::EventRecord);
    }

    ipctest::ScopedNamespace ns_;
    ipctest::SharedCounters flags_;
};

TEST_F(IpcEventSet, SizeIsTheCountPlusTenUpTo2000) {
    EXPECT_EQ(T_Mutex_SetCount_6(1990), 0);
    EXPECT_EQ(T_Mutex_SetCount_6(1991), kIpcEventCount);
    EXPECT_EQ(T_Mutex_SetCount_6(-1), kIpcBadArg);
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    EXPECT_TRUE(Exists(1999));
    EXPECT_FALSE(Exists(2000));
    EXPECT_EQ(T_Mutex_SemV_6(1999), 0);
    EXPECT_EQ(T_Mutex_SemP_6(1999, kEventWaitForever), 0);
    EXPECT_EQ(T_Mutex_SemV_6(2000), kIpcEventWait);
    EXPECT_EQ(T_Mutex_SemP_6(2000, kEventPoll), kIpcEventWait);
    EXPECT_EQ(T_Mutex_SemP_6(-1, kEventPoll), kIpcEventWait);
}

TEST_F(IpcEventSet, DefaultSizeIsTen) {
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    EXPECT_TRUE(Exists(9));
    EXPECT_FALSE(Exists(10));
    EXPECT_EQ(T_Mutex_SemV_6(10), kIpcEventWait);
}

TEST_F(IpcEventSet, SetWakesExactlyOneOfTwoWaitingProcesses) {
    ASSERT_EQ(T_Mutex_SetCount_6(5), 0);
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    auto waiter = [this] {
        // A process of its own: drop the inherited set and open it anew.
        if (T_Mutex_Close_6() != 0 || T_Mutex_Open_6(kBase) != 0) return 1;
        flags_[0]++;
        if (T_Mutex_SemP_6(12, kEventWaitForever) != 0) return 2;
        flags_[1]++;
        return 0;
    };
    pid_t first = ipctest::Spawn(waiter);
    pid_t second = ipctest::Spawn(waiter);
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 2));
    std::this_thread::sleep_for(50ms);  // let both reach the wait

    EXPECT_EQ(T_Mutex_SemV_6(12), 0);
    ASSERT_TRUE(flags_.AwaitAtLeast(1, 1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(flags_[1].load(), 1) << "one set released two waiters";
    EXPECT_EQ(T_Mutex_SemV_6(12), 0);
    EXPECT_EQ(ipctest::Reap(first), 0);
    EXPECT_EQ(ipctest::Reap(second), 0);
    EXPECT_EQ(flags_[1].load(), 2);
}

// A writer's batch sets several members in one call: every sleeper among
// them is woken, whether the wake-ups are made by the caller or handed to
// the process's wake thread; a member outside the set fails the call but
// not the others.
TEST_F(IpcEventSet, SettingManyWakesEverySleeper) {
    constexpr int kSleepers = 4;
    ASSERT_EQ(T_Mutex_SetCount_6(10), 0);
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    auto sleeper = [this](int member, int rounds) {
        return ipctest::Spawn([this, member, rounds] {
            if (T_Mutex_Close_6() != 0 || T_Mutex_Open_6(kBase) != 0) return 1;
            for (int round = 0; round < rounds; ++round) {
                flags_[0]++;
                // Bounded, so that a lost wake-up fails the test rather
                // than hangs it: a timed wait returns 0 either way.
                const auto start = std::chrono::steady_clock::now();
                if (T_Mutex_SemP_6(member, 30000) != 0) return 2;
                flags_[1]++;
                if (std::chrono::steady_clock::now() - start > 20s) return 3;
            }
            return 0;
        });
    };
    std::vector<pid_t> children;
    for (int k = 0; k < kSleepers; ++k) children.push_back(sleeper(11 + k, k == 0 ? 2 : 1));
    ASSERT_TRUE(flags_.AwaitAtLeast(0, kSleepers));
    std::this_thread::sleep_for(200ms);  // past their spin, asleep

    // Handed over: several sleepers, a member twice, one nobody waits on.
    const std::int32_t many[] = {11, 12, 13, 14, 12, 15};
    EXPECT_EQ(T_Mutex_SemVMany_6(many, 6), 0);
    ASSERT_TRUE(flags_.AwaitAtLeast(1, kSleepers));
    // Made by the caller: one sleeper, beside a member outside the set.
    ASSERT_TRUE(flags_.AwaitAtLeast(0, kSleepers + 1));
    std::this_thread::sleep_for(200ms);
    const std::int32_t one[] = {11, 20};
    EXPECT_EQ(T_Mutex_SemVMany_6(one, 2), kIpcEventWait);
    ASSERT_TRUE(flags_.AwaitAtLeast(1, kSleepers + 1));
    for (const pid_t pid : children) EXPECT_EQ(ipctest::Reap(pid), 0);
    EXPECT_EQ(T_Mutex_SemVMany_6(nullptr, 0), 0);
}

// A child forked after its parent's batches started the wake thread has no
// such thread: its own batches still wake their sleepers.
TEST_F(IpcEventSet, AForkedChildsBatchesWakeItsSleepers) {
    ASSERT_EQ(T_Mutex_SetCount_6(10), 0);
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    std::vector<pid_t> parentSleepers;
    for (const int member : {11, 12})
        parentSleepers.push_back(ipctest::Spawn([member] {
            if (T_Mutex_Close_6() != 0 || T_Mutex_Open_6(kBase) != 0) return 1;
            return T_Mutex_SemP_6(member, 30000);
        }));
    std::this_thread::sleep_for(200ms);
    const std::int32_t parents[] = {11, 12, 13};
    EXPECT_EQ(T_Mutex_SemVMany_6(parents, 3), 0);  // two sleepers: handed over, the thread runs
    for (const pid_t pid : parentSleepers) EXPECT_EQ(ipctest::Reap(pid), 0);

    const pid_t child = ipctest::Spawn([] {
        auto sleepOn = [](int member, std::chrono::steady_clock::duration* took) {
            const auto start = std::chrono::steady_clock::now();
            T_Mutex_SemP_6(member, 30000);
            *took = std::chrono::steady_clock::now() - start;
        };
        std::chrono::steady_clock::duration first{}, second{};
        std::thread a(sleepOn, 16, &first);
        std::thread b(sleepOn, 17, &second);
        std::this_thread::sleep_for(200ms);  // past their spin, asleep
        const std::int32_t both[] = {16, 17};
        const int set = T_Mutex_SemVMany_6(both, 2);
        a.join();
        b.join();
        if (set != 0) return 1;
        return first < 20s && second < 20s ? 0 : 2;
    });
    EXPECT_EQ(ipctest::Reap(child), 0) << "1: the set failed; 2: a sleeper was not woken";
}

TEST_F(IpcEventSet, PollAndTimedWaitReturnZeroWhetherSetOrNot) {
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    EXPECT_EQ(T_Mutex_SemP_6(3, kEventPoll), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(T_Mutex_SemP_6(3, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    // A set ends a long timed wait long before its limit.
    EXPECT_EQ(T_Mutex_SemV_6(3), 0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(T_Mutex_SemP_6(3, 60000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // A poll consumes a set too: the next timed wait runs to its limit.
    EXPECT_EQ(T_Mutex_SemV_6(3), 0);
    EXPECT_EQ(T_Mutex_SemP_6(3, kEventPoll), 0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(T_Mutex_SemP_6(3, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST_F(IpcEventSet, CreatedOncePerProcessAndAgainAfterClose) {
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    EXPECT_EQ(T_Mutex_Create_6("other"), 0);
    EXPECT_FALSE(Exists(0, "other"));
    // Opening after creating keeps the events alive and usable.
    EXPECT_EQ(T_Mutex_Open_6(kBase), 0);
    EXPECT_TRUE(Exists(0));
    EXPECT_EQ(T_Mutex_SemV_6(0), 0);

    EXPECT_EQ(T_Mutex_Close_6(), 0);
    EXPECT_FALSE(Exists(0));
    EXPECT_EQ(T_Mutex_SemV_6(0), kIpcEventWait);
    EXPECT_EQ(T_Mutex_Create_6("other"), 0);
    EXPECT_TRUE(Exists(0, "other"));
    EXPECT_EQ(T_Mutex_SemV_6(0), 0);
    EXPECT_EQ(T_Mutex_Delete_6(), 0);
    EXPECT_EQ(T_Mutex_SemV_6(0), kIpcEventWait);
}

TEST_F(IpcEventSet, OpenNeedsEveryMember) {
    EXPECT_EQ(T_Mutex_Open_6(kBase), kIpcEventOpen);
    EXPECT_EQ(T_Mutex_Open_6(nullptr), kIpcEventOpen);
    EXPECT_EQ(T_Mutex_Create_6(nullptr), kIpcEventOpen);
    EXPECT_EQ(T_Mutex_Create_6(std::string(250, 'b').c_str()), kIpcEventOpen);
    EXPECT_TRUE(ns_.Leftovers().empty());
    // A set of 10 does not make a set of 11 openable.
    ASSERT_EQ(T_Mutex_Create_6(kBase), 0);
    pid_t opener = ipctest::Spawn([] {
        T_Mutex_Close_6();
        if (T_Mutex_SetCount_6(1) != 0) return 1;
        return T_Mutex_Open_6(kBase) == kIpcEventOpen ? 0 : 2;
    });
    EXPECT_EQ(ipctest::Reap(opener), 0);
}

}  // namespace
