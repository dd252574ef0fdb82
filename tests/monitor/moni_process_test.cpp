// The zormoni program on a node: the start handshake, its program-table
// slot, rounds every few seconds that clear dead programs and start
// configured ones, the stop signal, and its refusals at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "monitor/moni_fixture.h"
#include "node/env.h"
#include "node/attach.h"
#include "node/segments.h"
#include "node/signals.h"
#include "node/process.h"

namespace {

using namespace monifix;
using namespace nodefix;

// Polls cond every 50 ms for up to limit; its last value.
template <class Cond>
bool Eventually(Cond cond, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int SendStop(pid_t pid) {
    return RunChild([pid] {
        ASSERT_EQ(CheckEnv(), 0);
        EXPECT_EQ(T_SendSignal(0, pid), 0);
    });
}

TEST(ZormoniProgram, AnswersTheStartRunsRoundsAndEndsOnItsStopSignal) {
    NodeDir dir;
    ArgvDir argv;
    const pid_t dead = DeadPid();
    NodeHolder holder(MoniShape(), [dead](nodefix::NodeObjects& o) {
        PrepareNode(o, Program(8, 'P', 10, "0"));
        View().Krnl.Ctrl->KrnlPrgTbl[1].Pid = dead;  // a kernel that died
    });
    ASSERT_TRUE(holder.ok());

    const pid_t moni = StartZormoni();
    ASSERT_GT(moni, 0);
    ASSERT_EQ(RunChild([] { EXPECT_TRUE(WaitStartOK()); }), 0);

    EXPECT_EQ(RunChild([moni] {
                  ASSERT_EQ(CheckEnv(), 0);
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0);
                  const KrnlPrgSlot* slots = View().Krnl.Ctrl->KrnlPrgTbl;
                  EXPECT_EQ(slots[0].Pid, moni);
                  EXPECT_LE(std::abs(slots[0].StartTime - ProcessStamp()), 60);
                  EXPECT_TRUE(Eventually([&] { return slots[1].Pid == 0; }));
                  zo_end();
              }),
              0);

    // A program of period 0 starts every round; each instance ends at once,
    // is reaped, and its row is found dead by the round after it.
    const auto runs = argv.WaitRuns(2, 20);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{MONI_ARGV_CHILD, "8"}));
    EXPECT_TRUE(Eventually([&] { return Contains(dir.SysLogText(), "RgsPrgMoni AP dead, id=8 pid="); }));
    // Each ended instance is reaped: a moment comes when none is left a
    // zombie (one that ended a moment ago may be, until its reaper runs).
    EXPECT_TRUE(Eventually([&] { return ZombieChildren(moni) == 0; }, std::chrono::seconds(2)));

    ASSERT_EQ(SendStop(moni), 0);
    EXPECT_EQ(WaitChild(moni, std::chrono::seconds(10)), 0);

    const std::string log = dir.SysLogText();
    for (const char* line : {"zormoni start ...", "zormoni start OK!", "KrnlPrgMoni dead, idx=1 [zord]",
                             "KrnlPrgStopListen sig=0", "zormoni end ...", "zormoni end OK!"})
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
}

TEST(ZormoniProgram, RefusesUnknownArguments) {
    NodeDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"start"}, std::vector<std::string>{"trace", "more"}}) {
        const pid_t moni = StartZormoni(args);
        EXPECT_EQ(WaitChild(moni, std::chrono::seconds(10)), 1) << args[0];
    }
}

TEST(ZormoniProgram, EndsWithMinusOneWithoutItsNode) {
    NodeDir dir;
    EXPECT_EQ(WaitChild(StartZormoni(), std::chrono::seconds(10)), 255);
    EXPECT_TRUE(Contains(dir.SysLogText(), "zormoni: zo_init error")) << dir.SysLogText();

    unsetenv("ZORMSGDIR");
    EXPECT_EQ(WaitChild(StartZormoni(), std::chrono::seconds(10)), 255);
}

}  // namespace
