// The kernel's timer step over a clock the test sets: when it ticks, the
// interval the monitors count down by, a clock set back, and the counter of
// ticks that stores the send counters every 600th.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kernel/process/kernel_clock.h"
#include "kernel/process/zord.h"
#include "node/env.h"
#include "node/log.h"
#include "support/node_fixture.h"

namespace {

int g_monitors = 0, g_stores = 0, g_cluster = 0;
void Monitors() { ++g_monitors; }
void Store() { ++g_stores; }
void Cluster() { ++g_cluster; }
constexpr TimerSteps kSteps{Monitors, Store, Cluster};

class TimerStep : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgKernel);
        ASSERT_EQ(CheckEnv(), 0);
        g_monitors = g_stores = g_cluster = 0;
        SetKernelClock([this](int32_t* now) {
            if (!clockWorks_) return false;
            *now = now_;
            return true;
        });
    }
    void TearDown() override { SetKernelClock({}); }

    TimerOutcome Step(bool gateway = false) { return RunTimer(state_, 3, gateway, kSteps); }

    nodefix::NodeDir dir_;
    KernelTimerState state_;
    int32_t now_ = 1000000;
    bool clockWorks_ = true;
};

TEST_F(TimerStep, TickTable) {
    struct Case {
        int32_t lastTick;
        int32_t now;
        TimerOutcome outcome;
        int32_t interval;   // after the step
        int32_t lastAfter;  // LastTick after the step
        int monitors;
    };
    const Case cases[] = {
        {0, 1000000, TimerOutcome::Tick, 3, 1000000, 1},         // first tick: TimeV
        {1000000, 1000002, TimerOutcome::NotDue, 0, 1000000, 0},  // not yet
        {1000000, 1000003, TimerOutcome::Tick, 3, 1000003, 1},   // on time
        {1000000, 1000004, TimerOutcome::Tick, 4, 1000004, 1},   // a stall of 4 s
        {1000000, 996400, TimerOutcome::ClockBack, 0, 996400, 0},  // set back an hour
    };
    for (const Case& c : cases) {
        state_ = KernelTimerState{c.lastTick, 0, 0};
        now_ = c.now;
        g_monitors = 0;
        EXPECT_EQ(Step(), c.outcome) << c.now;
        EXPECT_EQ(state_.KrnlTimeIntval, c.interval) << c.now;
        EXPECT_EQ(state_.LastTick, c.lastAfter) << c.now;
        EXPECT_EQ(g_monitors, c.monitors) << c.now;
    }
    EXPECT_NE(dir_.SysLogText().find("DoTime: 996400 < 1000000 sys time must have been changed back."),
              std::string::npos);
}

TEST_F(TimerStep, ClockSetBackSkipsOneTickThenTicksFromTheNewTime) {
    state_.LastTick = now_;
    now_ -= 3600;
    EXPECT_EQ(Step(), TimerOutcome::ClockBack);
    now_ += 2;
    EXPECT_EQ(Step(), TimerOutcome::NotDue);
    now_ += 1;
    EXPECT_EQ(Step(), TimerOutcome::Tick);
    EXPECT_EQ(state_.KrnlTimeIntval, 3);
    EXPECT_EQ(g_monitors, 1);
}

TEST_F(TimerStep, FastLoopRunsTheMonitorsEveryTimeV) {
    // A pass every 10 ms over 30 seconds: 3000 steps, a tick every 3 s.
    state_.LastTick = now_;
    for (int pass = 0; pass < 3000; ++pass) {
        if (pass % 100 == 0) ++now_;
        Step();
    }
    EXPECT_EQ(g_monitors, 10);
    EXPECT_EQ(state_.KrnlTimeIntval, 3);
}

TEST_F(TimerStep, EverySixHundredthTickStoresTheCountersAndWraps) {
    state_.LastTick = now_;
    for (int tick = 1; tick <= 1200; ++tick) {
        now_ += 3;
        const TimerOutcome outcome = Step();
        if (tick % 600 == 0) {
            EXPECT_EQ(outcome, TimerOutcome::TickStoredCounters) << tick;
            EXPECT_EQ(state_.TickCount, 0) << tick;
        } else {
            EXPECT_EQ(outcome, TimerOutcome::Tick) << tick;
        }
    }
    EXPECT_EQ(g_stores, 2);
    EXPECT_EQ(g_monitors, 1200);
}

TEST_F(TimerStep, GatewayTicksTheClusterControl) {
    Step(false);
    EXPECT_EQ(g_cluster, 0);
    now_ += 3;
    Step(true);
    EXPECT_EQ(g_cluster, 1);
}

TEST_F(TimerStep, UnreadableClockSkipsTheStep) {
    clockWorks_ = false;
    EXPECT_EQ(Step(), TimerOutcome::TimeError);
    EXPECT_EQ(g_monitors, 0);
    EXPECT_EQ(state_.LastTick, 0);
    EXPECT_NE(dir_.SysLogText().find("DoTimer: time error."), std::string::npos);
}

}  // namespace

namespace {

// The loop's sleep ends when the timer's next tick becomes due: the wall
// clock's second LastTick + TimeV, never later than a tick from now.
TEST(LoopWait, EndsWhenTheNextTickIsDue) {
    using namespace std::chrono;
    const auto at = [](std::int64_t second, int ms) {
        return system_clock::time_point(seconds(second)) + milliseconds(ms);
    };
    struct Case {
        const char* what;
        std::int32_t lastTick;
        system_clock::time_point now;
        int waitMs;
    };
    const Case cases[] = {
        {"before the first tick", 0, at(1000000, 0), 0},
        {"just after a tick", 1000000, at(1000000, 1), 2999},
        {"mid-interval", 1000000, at(1000001, 500), 1500},
        {"due now", 1000000, at(1000003, 0), 0},
        {"overdue", 1000000, at(1000007, 250), 0},
        {"clock set back", 1000000, at(999000, 0), 3000},
    };
    for (const Case& c : cases) {
        KernelTimerState state;
        state.LastTick = c.lastTick;
        EXPECT_EQ(MsUntilTick(state, 3, c.now), c.waitMs) << c.what;
    }
}

}  // namespace
