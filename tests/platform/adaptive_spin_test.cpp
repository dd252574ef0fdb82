// The spin before a sleep: how long it lasts after waits that came while
// spinning and after waits that ended in a sleep, wake-ups later than a
// thread's limit, the full try of a thread that stopped spinning, and no
// spin at all while no CPU is spare.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/adaptive_spin.h"

namespace {

using platform::AdaptiveSpin;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

bool g_spare = true;
bool Spare() { return g_spare; }

class AdaptiveSpinTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_spare = true;
        AdaptiveSpin::SetCpuProbe(&Spare);
    }
    void TearDown() override { AdaptiveSpin::SetCpuProbe(nullptr); }

    // Misses until the spin has stopped; the number of misses it took.
    static int MissUntilStopped(AdaptiveSpin& spin) {
        int misses = 0;
        while (spin.Budget().count() > 0 && misses < 100) {
            spin.Missed();
            ++misses;
        }
        return misses;
    }
};

TEST_F(AdaptiveSpinTest, FollowsWhatTheWaitsTook) {
    AdaptiveSpin spin;
    EXPECT_EQ(spin.Budget(), AdaptiveSpin::kLongest);
    spin.Came(microseconds(3));
    EXPECT_EQ(spin.Budget(), 2 * microseconds(3) + AdaptiveSpin::kShortest);
    spin.Came(microseconds(100));
    EXPECT_EQ(spin.Budget(), AdaptiveSpin::kLongest);
    spin.Missed();
    EXPECT_EQ(spin.Budget(), AdaptiveSpin::kLongest / 2);
    EXPECT_GT(MissUntilStopped(spin), 0);
    EXPECT_EQ(spin.Budget(), nanoseconds(0));
}

// A thread limited to short spins counts a later wake-up as a miss: waits
// that keep coming after the limit stop its spin, and its full tries find
// them late again.
TEST_F(AdaptiveSpinTest, WakeUpsLaterThanTheLimitStopTheSpin) {
    AdaptiveSpin spin;
    spin.LimitTo(microseconds(10));
    spin.Came(microseconds(4));
    EXPECT_EQ(spin.Budget(), 2 * microseconds(4) + AdaptiveSpin::kShortest);
    int waits = 0;
    while (spin.Budget().count() > 0 && waits < 100) {
        spin.Came(microseconds(20));
        ++waits;
    }
    EXPECT_GT(waits, 0);
    EXPECT_EQ(spin.Budget(), nanoseconds(0));
    // Each full try is caught late too: only the tries spin.
    int tries = 0;
    for (int wait = 0; wait < 4 * AdaptiveSpin::kWaitsBetweenTries; ++wait) {
        if (spin.Budget().count() == 0) continue;
        ++tries;
        spin.Came(microseconds(20));
    }
    EXPECT_EQ(tries, 4);
}

TEST_F(AdaptiveSpinTest, AStoppedSpinTriesAFullSpinEveryFewWaits) {
    AdaptiveSpin spin;
    MissUntilStopped(spin);
    int tries = 0;
    for (int wait = 0; wait < 4 * AdaptiveSpin::kWaitsBetweenTries; ++wait) {
        const nanoseconds budget = spin.Budget();
        if (budget.count() == 0) continue;
        EXPECT_EQ(budget, AdaptiveSpin::kLongest);
        ++tries;
        spin.Missed();
    }
    EXPECT_EQ(tries, 4);
}

TEST_F(AdaptiveSpinTest, NoCpuToSpareNoSpinAndNoLook) {
    AdaptiveSpin spin;
    g_spare = false;
    int looks = 0;
    for (int wait = 0; wait < 2 * AdaptiveSpin::kWaitsBetweenTries; ++wait)
        EXPECT_FALSE(spin.Spin([&] { return ++looks > 1000000; }));
    EXPECT_EQ(looks, 0);
    // What it learnt stays for when a CPU is spare again.
    g_spare = true;
    EXPECT_EQ(spin.Budget(), AdaptiveSpin::kLongest);
    EXPECT_TRUE(spin.Spin([&] { return ++looks >= 3; }));
}

}  // namespace
