// Mutex sets through zorpublic: the process's table of 3, members owned by
// a thread, and members of killed holders.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ipc_test_util.h"
#include "public/ipc.h"

namespace {

// Drives sets of mutexes that a process reaches through a small table of its own. Creating or
// opening a set yields a slot number, taking and releasing address a member by slot and index, and
// closing or deleting frees the slot. Forked children act as the other processes and raise a
// shared counter once they are ready, which the test awaits before it goes on. Killing such a
// child shows what becomes of its sets and of the members it held.
constexpr const char* kKey = "c:\\node1";

class IpcMutexSets : public ::testing::Test {
protected:
    // The tests expect slot numbers counted from 0, so each has to start with an empty table.
    void SetUp() override { ASSERT_EQ(T_IPCInit_6(), 0); }

    ipctest::ScopedNamespace ns_;
    ipctest::SharedCounters flags_;
};

TEST_F(IpcMutexSets, FourthSetGivesTableFull) {
    const int a = T_SemCreat_6(kKey, 'A', 10);
    const int b = T_SemCreat_6(kKey, 'B', 1);
    const int c = T_SemCreat_6(kKey, 'C', 9);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(T_SemCreat_6(kKey, 'D', 10), kIpcTableFull);
    // No set 'D' exists, yet the answer is a full table and not a failed open: the lack of a slot
    // is reported first.
    EXPECT_EQ(T_SemOpen_6(kKey, 'D', 10), kIpcTableFull);
    EXPECT_EQ(T_SemClose_6(b), 0);
    // The freed slot 1 is given out again, so a number kept after closing may later mean another
    // set.
    EXPECT_EQ(T_SemCreat_6(kKey, 'D', 10), b);
    EXPECT_EQ(T_SemDelete_6(a), 0);
    EXPECT_EQ(T_SemDelete_6(b), 0);
    EXPECT_EQ(T_SemClose_6(c), 0);
    EXPECT_EQ(T_SemClose_6(c), kIpcBadArg);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(IpcMutexSets, CreateOnALiveSetGivesExistsAndUsesNoSlot) {
    pid_t creator = ipctest::Spawn([this] {
        if (T_SemCreat_6(kKey, 'R', 10) < 0) return 1;
        flags_[0] = 1;
        ipctest::Park();
    });
    // Without this wait the test could create 'R' before the child does.
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 1));
    EXPECT_EQ(T_SemCreat_6(kKey, 'R', 10), kIpcExists);
    // Filling the table from slot 0 up proves that the refused creation took none.
    for (int set = 0; set < kMaxSemSets; ++set) EXPECT_EQ(T_SemCreat_6(kKey, 'a' + set, 2), set);
    for (int set = 0; set < kMaxSemSets; ++set) EXPECT_EQ(T_SemClose_6(set), 0);

    // Opened here, the name is taken for this process's table.
    const int set = T_SemOpen_6(kKey, 'R', 10);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(T_SemOpen_6(kKey, 'R', 10), kIpcExists);
    // For a set in the process's own table, creating gives kIpcBadArg, whereas the same call gave
    // kIpcExists while just the child had it.
    EXPECT_EQ(T_SemCreat_6(kKey, 'R', 10), kIpcBadArg);
    EXPECT_EQ(T_SemClose_6(set), 0);

    // This process closed its handle above, so the child was the last holder; with its death the
    // name is free to be created again.
    EXPECT_EQ(ipctest::KillAndReap(creator), 128 + SIGKILL);
    EXPECT_EQ(T_SemOpen_6(kKey, 'R', 10), kIpcOpenFailed);
    EXPECT_EQ(T_SemCreat_6(kKey, 'R', 10), 0);
    EXPECT_EQ(T_SemClose_6(0), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// Takes are counted per thread: two takes need two releases. The refused release from the other
// thread leaves the count at one, so the holder's second release succeeds and its third fails.
TEST_F(IpcMutexSets, HolderRetakesAMemberAndOnlyTheHolderReleasesIt) {
    const int set = T_SemCreat_6(kKey, 'R', 10);
    ASSERT_EQ(set, 0);
    EXPECT_EQ(T_SemP_6(set, 4), 0);
    EXPECT_EQ(T_SemP_6(set, 4), 0);
    EXPECT_EQ(T_SemV_6(set, 4), 0);
    int foreign = 0;
    std::thread([&] { foreign = T_SemV_6(set, 4); }).join();
    EXPECT_EQ(foreign, kIpcLockFailed);
    EXPECT_EQ(T_SemV_6(set, 4), 0);
    EXPECT_EQ(T_SemV_6(set, 4), kIpcLockFailed);
    EXPECT_EQ(T_SemV_6(set, 5), kIpcLockFailed);
    EXPECT_EQ(T_SemClose_6(set), 0);
}

TEST_F(IpcMutexSets, MemberHeldByAKilledProcessIsTaken) {
    const int set = T_SemCreat_6(kKey, 'R', 10);
    ASSERT_EQ(set, 0);
    pid_t holder = ipctest::Spawn([this, set] {
        // A process of its own: drop the inherited set and open it anew.
        if (T_SemClose_6(set) != 0) return 1;
        // The slot in the child's own table; it need not equal the parent's.
        const int own = T_SemOpen_6(kKey, 'R', 10);
        if (own < 0 || T_SemP_6(own, 8) != 0) return 1;
        flags_[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(flags_.AwaitAtLeast(0, 1));
    EXPECT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);
    // The parent kept the set open, so it outlived the child. Taking the abandoned member gives a
    // plain 0, with no code of its own.
    EXPECT_EQ(T_SemP_6(set, 8), 0);
    EXPECT_EQ(T_SemV_6(set, 8), 0);
    EXPECT_EQ(T_SemClose_6(set), 0);
}

// Closing a set while holding one of its members hands the member on, as
// the end of its holder would; whether the closer lives on or is killed.
TEST_F(IpcMutexSets, SetClosedWhileHoldingAMemberHandsItOn) {
    const int set = T_SemCreat_6(kKey, 'R', 10);
    ASSERT_EQ(set, 0);
    for (const bool killAfter : {false, true}) {
        SCOPED_TRACE(killAfter ? "closer killed" : "closer lives on");
        // Left at 1 from the first round, the flag would end the second round's wait at once.
        flags_[0] = 0;
        pid_t closer = ipctest::Spawn([this, set] {
            if (T_SemClose_6(set) != 0) return 1;
            const int own = T_SemOpen_6(kKey, 'R', 10);
            // The member is taken twice, so closing has to give up both takes and not just one.
            if (own < 0 || T_SemP_6(own, 5) != 0 || T_SemP_6(own, 5) != 0 || T_SemClose_6(own) != 0) return 1;
            flags_[0] = 1;
            ipctest::Park();
        });
        ASSERT_TRUE(flags_.AwaitAtLeast(0, 1));
        if (killAfter) {
            EXPECT_EQ(ipctest::KillAndReap(closer), 128 + SIGKILL);
        }
        EXPECT_EQ(T_SemP_6(set, 5), 0);
        EXPECT_EQ(T_SemV_6(set, 5), 0);
        // In this round the closer is still parked while the member is taken, which shows that the
        // close released it and not the end of the process.
        if (!killAfter) ipctest::KillAndReap(closer);
    }
    EXPECT_EQ(T_SemClose_6(set), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

// A set has 1 to 10 members, and a set of 3 has indexes 0 to 2. Slot 1 is within the table but
// empty, slot 3 is beyond it, and both give kIpcBadArg.
TEST_F(IpcMutexSets, BadArguments) {
    EXPECT_EQ(T_SemCreat_6(kKey, 31, 10), kIpcBadArg);
    EXPECT_EQ(T_SemCreat_6(kKey, 'R', 0), kIpcBadArg);
    EXPECT_EQ(T_SemCreat_6(kKey, 'R', 11), kIpcBadArg);
    EXPECT_EQ(T_SemOpen_6(nullptr, 'R', 10), kIpcBadArg);
    EXPECT_EQ(T_SemOpen_6(kKey, 'R', 10), kIpcOpenFailed);
    const int set = T_SemCreat_6(kKey, 'R', 3);
    ASSERT_EQ(set, 0);
    EXPECT_EQ(T_SemP_6(set, 3), kIpcBadArg);
    EXPECT_EQ(T_SemP_6(set, -1), kIpcBadArg);
    EXPECT_EQ(T_SemV_6(set, 3), kIpcBadArg);
    EXPECT_EQ(T_SemP_6(1, 0), kIpcBadArg);
    EXPECT_EQ(T_SemP_6(3, 0), kIpcBadArg);
    EXPECT_EQ(T_SemV_6(-1, 0), kIpcBadArg);
    EXPECT_EQ(T_SemClose_6(3), kIpcBadArg);
    EXPECT_EQ(T_SemDelete_6(1), kIpcBadArg);
    EXPECT_EQ(T_SemClose_6(set), 0);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

TEST_F(IpcMutexSets, KeyWhoseMemberNamesDoNotFitIsRefused) {
    // The set name fits in 255 characters; "-0009" behind it would not.
    const std::string key(255 - 12 - 5 - static_cast<int>(ns_.name().size()) - 2, 'k');
    EXPECT_EQ(T_SemCreat_6(key.c_str(), 'R', 1), 0);
    EXPECT_EQ(T_SemClose_6(0), 0);
    const std::string longer = key + "k";
    EXPECT_EQ(T_SemCreat_6(longer.c_str(), 'R', 10), kIpcBadArg);
    EXPECT_EQ(T_SemOpen_6(longer.c_str(), 'R', 10), kIpcBadArg);
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
