// The free-space reading that answers for a stream of blocks: when it still
// answers and when the drive must be asked again.
#include <gtest/gtest.h>

#include <chrono>

#include "kernel/report/disk_space.h"

namespace {

using namespace std::chrono_literals;
using Clock = FreeSpaceGauge::Clock;

TEST(FreeSpaceGauge, AReadingAnswersUntilTheRoomAboveTheMinimumTheByteBoundOrTheTimeBoundIsUsed) {
    constexpr std::int64_t kMinK = 1000;
    constexpr std::int64_t kMost = FreeSpaceGauge::kMostUnasked;
    // Each row is one reading followed by a single question. The row fails to cover when any one
    // limit is reached, so the other limits are left slack.
    struct Case {
        const char* what;
        // Counted in units of 1024 bytes, like the minimum, whereas written is in bytes.
        std::uint32_t freeK;             // found by the reading
        std::int64_t written;            // let through since
        Clock::duration after;
        bool covers;
    };
    // With 2000 free and a minimum of 1000, the room is 1000 * 1024 = 1024000 bytes: 1023999
    // written is still covered, 1024001 is not.
    const Case cases[] = {
        {"just read", 2000, 0, 0ms, true},
        {"room left for more", 2000, 1000 * 1024 - 1, 10ms, true},
        {"the room above the minimum used up", 2000, 1000 * 1024 + 1, 10ms, false},
        {"nothing above the minimum: only the block read for", 1000, 1, 0ms, false},
        {"the byte bound reached with room to spare", 4000000, kMost, 0ms, false},
        {"the time bound reached", 4000000, 0, FreeSpaceGauge::kLongestUnasked, false},
    };
    const Clock::time_point t0 = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh gauge for each row, so bytes taken in one do not count against the next.
        FreeSpaceGauge gauge;
        gauge.Read("/files", kMinK, c.freeK, t0);
        gauge.Took(static_cast<std::size_t>(c.written));
        EXPECT_EQ(gauge.Covers("/files", kMinK, t0 + c.after), c.covers);
    }
}

TEST(FreeSpaceGauge, AnotherDirectoryAnotherMinimumOrAFailedReadingIsNotAnswered) {
    // Every question is asked at the instant of the reading with nothing taken, so neither the
    // time nor the bytes can explain a refusal.
    const Clock::time_point t0 = Clock::now();
    FreeSpaceGauge gauge;
    EXPECT_FALSE(gauge.Covers("/files", 10, t0));   // never read
    gauge.Read("/files", 10, 100000, t0);
    EXPECT_TRUE(gauge.Covers("/files", 10, t0));
    EXPECT_FALSE(gauge.Covers("/other", 10, t0));
    EXPECT_FALSE(gauge.Covers("/files", 11, t0));   // the minimum was reloaded
    gauge.Forget();
    EXPECT_FALSE(gauge.Covers("/files", 10, t0));
}

}  // namespace
