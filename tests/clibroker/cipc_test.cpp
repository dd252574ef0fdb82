// The broker's semaphore sets and shared memories: the layer's codes, a
// release in one process freeing a wait in another, and a set made again
// after its holder was killed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "clibroker/cipc.h"
#include "platform/ipc_test_util.h"

namespace {

class CipcTest : public ::testing::Test {
protected:
    // Each test starts with an empty table of sets and segments in this process.
    void SetUp() override { cipc_init(); }
    // A process killed while holding sets leaves them behind, as a killed
    // broker would: they go with the test's namespace.
    void TearDown() override {
        cipc_init();
        // The next test must not find these files, or its creates could meet names that are
        // already there.
        for (const std::string& file : ns_.Leftovers()) std::filesystem::remove("/dev/shm/" + file);
    }

    ipctest::ScopedNamespace ns_;
    const std::string key_ = "/tmp/clibroker-key";
    // Start values for the members of a set: zeros_ makes the first wait block, ones_ lets one
    // through. Ten is the largest number of members a set takes.
    const std::array<int32_t, 10> zeros_{};
    const std::array<int32_t, 10> ones_{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

TEST_F(CipcTest, BadArgumentsGiveCodeTwo) {
    struct Case {
        int id;
        // The ids 31 and 127 lie just outside the printable ASCII characters, and 0 and 11 just
        // outside the allowed one to ten members.
        int members;
    } cases[] = {{31, 1}, {127, 1}, {'Z', 0}, {'Z', 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(csem_create(key_.c_str(), c.id, c.members, ones_.data()), -1) << c.id << "/" << c.members;
        EXPECT_EQ(cipc_lastcode(), kCipcBadArgument);
    }
    EXPECT_EQ(cshm_create(key_.c_str(), 31, 64), nullptr);
    EXPECT_EQ(cipc_lastcode(), kCipcBadArgument);
    const int set = csem_create(key_.c_str(), 'U', 2, ones_.data());
    ASSERT_GE(set, 0);
    struct Use {
        int set;
        int member;
    } uses[] = {{set, 2}, {set, -1}, {-1, 0}, {kCsemMaxSets, 0}, {set + 1, 0}};
    for (const Use& u : uses) {
        EXPECT_EQ(csem_p(u.set, u.member, CSEM_P_NOWAIT), -1);
        EXPECT_EQ(cipc_lastcode(), kCipcBadArgument);
        EXPECT_EQ(csem_v(u.set, u.member), -1);
        EXPECT_EQ(cipc_lastcode(), kCipcBadArgument);
    }
    EXPECT_EQ(csem_remove(kCsemMaxSets), -1);
    EXPECT_EQ(cipc_lastcode(), kCipcBadArgument);
}

TEST_F(CipcTest, ExistingAndFullTablesGiveCodesThreeAndFour) {
    const int first = csem_create(key_.c_str(), 'U', 1, ones_.data());
    ASSERT_GE(first, 0);
    // The same set again in this process.
    EXPECT_EQ(csem_create(key_.c_str(), 'U', 1, ones_.data()), -1);
    EXPECT_EQ(cipc_lastcode(), kCipcExists);
    // These three and the first set fill the table of four, so the next create fails for lack of a
    // slot and not because of its id.
    for (int id : {'Z', 'W', 'X'}) EXPECT_GE(csem_create(key_.c_str(), id, 1, ones_.data()), 0);
    EXPECT_EQ(csem_create(key_.c_str(), 'Y', 1, ones_.data()), -1);
    EXPECT_EQ(cipc_lastcode(), kCipcTableFull);
    // A freed slot serves again.
    EXPECT_EQ(csem_remove(first), 0);
    // The new set gets the number of the removed one, so a number kept after csem_remove may come
    // to mean another set.
    EXPECT_EQ(csem_create(key_.c_str(), 'Y', 1, ones_.data()), first);

    ASSERT_NE(cshm_create(key_.c_str(), 'B', 4096), nullptr);
    EXPECT_EQ(cshm_create(key_.c_str(), 'B', 4096), nullptr);
    EXPECT_EQ(cipc_lastcode(), kCipcExists);
    // 'B' holds one segment already, hence the start at 1. The refused second 'B' must not have
    // used a slot, or the last create of this loop would fail.
    for (int i = 1; i < kCshmMaxSegments; ++i) ASSERT_NE(cshm_create(key_.c_str(), 'a' + i, 64), nullptr);
    EXPECT_EQ(cshm_create(key_.c_str(), 'C', 64), nullptr);
    EXPECT_EQ(cipc_lastcode(), kCipcTableFull);
}

TEST_F(CipcTest, AnotherBrokerOnTheKeyGivesCodeThreeAndLeavesNoSlot) {
    ipctest::SharedCounters counters(2);
    const pid_t other = ipctest::Spawn([&] {
        // The child begins with a table of its own, so the clash seen by the parent comes from the
        // shared names and not from its own slots.
        cipc_init();
        if (csem_create(key_.c_str(), 'U', 3, ones_.data()) < 0) return 1;
        if (cshm_create(key_.c_str(), 'B', 128) == nullptr) return 2;
        // Raised only when both objects exist, so the parent does not try too early. Parking then
        // keeps the child alive as their holder.
        counters[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(counters.AwaitAtLeast(0, 1));
    EXPECT_EQ(csem_create(key_.c_str(), 'U', 3, ones_.data()), -1);
    EXPECT_EQ(cipc_lastcode(), kCipcExists);
    EXPECT_EQ(cshm_create(key_.c_str(), 'B', 128), nullptr);
    EXPECT_EQ(cipc_lastcode(), kCipcExists);
    // No slot was kept by the failures: four sets still fit.
    for (int id : {'A', 'B', 'C', 'D'}) EXPECT_GE(csem_create(key_.c_str(), id, 1, ones_.data()), 0) << char(id);
    ipctest::KillAndReap(other);
}

TEST_F(CipcTest, PollOnAnEmptyMemberAndAttachWithoutBroker) {
    const int set = csem_create(key_.c_str(), 'W', 2, zeros_.data());
    ASSERT_GE(set, 0);
    // An empty member gives 1 without waiting, apart from the -1 of an error. The release below
    // adds one unit, which exactly one of the two following calls gets.
    EXPECT_EQ(csem_p(set, 1, CSEM_P_NOWAIT), 1);
    EXPECT_EQ(csem_v(set, 1), 0);
    EXPECT_EQ(csem_p(set, 1, CSEM_P_NOWAIT), 0);
    EXPECT_EQ(csem_p(set, 1, CSEM_P_NOWAIT), 1);

    EXPECT_EQ(cshm_attach(key_.c_str(), 'B'), nullptr);
    EXPECT_EQ(cipc_lastcode(), kCipcOpenFailed);
    EXPECT_EQ(csem_open(key_.c_str(), 'Q', 1), -1);
    EXPECT_EQ(cipc_lastcode(), kCipcOpenFailed);
}

TEST_F(CipcTest, ReleaseInAChildFreesTheParentsWait) {
    const int set = csem_create(key_.c_str(), 'Z', 1, zeros_.data());
    ASSERT_GE(set, 0);
    auto* shared = static_cast<char*>(cshm_create(key_.c_str(), 'B', 64));
    ASSERT_NE(shared, nullptr);
    const pid_t child = ipctest::Spawn([&] {
        // Drops what the child took over from the parent, so that it has to find the set and the
        // memory by key, as a separate program would.
        cipc_init();
        const int opened = csem_open(key_.c_str(), 'Z', 1);
        auto* seen = static_cast<char*>(cshm_attach(key_.c_str(), 'B'));
        if (opened < 0 || seen == nullptr) return 1;
        // The text is written before the release, so it is there when the parent's wait returns.
        std::strcpy(seen, "from the child");
        return csem_v(opened, 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(csem_p(set, 0, CSEM_P_WAIT), 0);
    EXPECT_STREQ(shared, "from the child");
    // A result of 1 would mean that opening or attaching failed, 2 that the release did.
    EXPECT_EQ(ipctest::Reap(child), 0);
}

TEST_F(CipcTest, SetIsMadeAgainAfterItsHolderWasKilled) {
    ipctest::SharedCounters counters(1);
    const pid_t holder = ipctest::Spawn([&] {
        cipc_init();
        const int set = csem_create(key_.c_str(), 'U', 2, ones_.data());
        // Taking member 0 leaves it at zero when the holder dies. A set reused as it was would
        // then fail the poll at the end.
        if (set < 0 || csem_p(set, 0, CSEM_P_WAIT) != 0) return 1;
        if (cshm_create(key_.c_str(), 'B', 256) == nullptr) return 2;
        counters[0] = 1;
        ipctest::Park();
    });
    ASSERT_TRUE(counters.AwaitAtLeast(0, 1));
    // While the holder lives its set cannot be made again; only its death frees the name.
    EXPECT_EQ(csem_create(key_.c_str(), 'U', 2, ones_.data()), -1);
    EXPECT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);

    const int set = csem_create(key_.c_str(), 'U', 2, ones_.data());
    ASSERT_GE(set, 0);
    // Fresh values, not the dead holder's.
    EXPECT_EQ(csem_p(set, 0, CSEM_P_NOWAIT), 0);
    EXPECT_NE(cshm_create(key_.c_str(), 'B', 256), nullptr);
}

}  // namespace
