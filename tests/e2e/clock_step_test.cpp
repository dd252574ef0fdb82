// The wall clock set forward under a running node, as a time server does
// when it corrects a clock that ran late: the start and login times the
// node's tables recorded before are now far behind the clock, and none of
// its programs may be taken for gone because of that.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "e2e/e2e_node.h"
#include "monitor/moni_loop.h"
#include "zor/zor_test_util.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using zortest::RunProgram;
using zortest::RunResult;

const std::string kSampleApp = std::string(ZOR_BUILD_HOME) + "/bin/zorsample";
const std::string kHealthProbe = std::string(ZOR_BUILD_HOME) + "/bin/zorchksys";

// The programs started while it lives read a wall clock a minute behind
// the test's, so what they record looks a minute old to everyone else.
class BehindClock {
public:
    BehindClock() {
        setenv("LD_PRELOAD", CLOCK_SHIFT_PRELOAD, 1);
        setenv("ZORTEST_CLOCK_SHIFT", "-60", 1);
    }
    ~BehindClock() {
        unsetenv("LD_PRELOAD");
        unsetenv("ZORTEST_CLOCK_SHIFT");
    }
    BehindClock(const BehindClock&) = delete;
    BehindClock& operator=(const BehindClock&) = delete;
};

struct Case {
    const char* name;
    bool nodeBehind;          // the node's programs recorded their start times
    bool applicationBehind;   // the waiting application recorded its login time
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ClockSetForward : public NodeTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        std::optional<BehindClock> behind;
        if (GetParam().nodeBehind) behind.emplace();
        NodeTest::SetUp();
    }
};

TEST_P(ClockSetForward, NoProgramOfTheNodeIsTakenForGone) {
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);

    // An application waits in a get through the monitor's rounds: it looks
    // at the kernel every second, the kernel and the monitor look at it.
    const std::string out = node_.root() + "/getter.out", err = node_.root() + "/getter.err";
    std::optional<BehindClock> behind;
    if (GetParam().applicationBehind) behind.emplace();
    const pid_t getter = zortest::Spawn(kSampleApp, {"-q", "LOCALQ", "-w", "40", "get"}, out, err);
    behind.reset();
    ASSERT_GT(getter, 0);
    EXPECT_TRUE(WaitFor([] { return WaitingGetters("LOCALQ") == 1; }, 20s));
    std::this_thread::sleep_for(std::chrono::seconds(2 * kMoniRoundSeconds + 1));

    const RunResult put = RunProgram(node_.root(), kSampleApp, {"-q", "LOCALQ", "put"});
    EXPECT_EQ(put.exitCode, 0) << put.out << put.err;
    EXPECT_EQ(zortest::Reap(getter, 60s), 0) << zortest::ReadFile(out) << zortest::ReadFile(err)
                                             << node_.SysLogText();
    EXPECT_NE(zortest::ReadFile(out).find("got 1 message(s) from LOCALQ"), std::string::npos)
        << zortest::ReadFile(out);

    EXPECT_EQ(KernelSlotPid(1), kernel) << "the kernel was never started again";
    const RunResult probe = RunProgram(node_.root(), kHealthProbe, {"1"});
    EXPECT_EQ(probe.out, "y\n");
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockSetForward,
                         testing::Values(Case{"NodeStartedBefore", true, false},
                                         Case{"ApplicationLoggedInBefore", false, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
