// The single-node road with the real programs: zor creates a node and
// starts this monitor and the kernel, the monitor answers the start,
// starts a configured program, and zor -cstop stops everything and leaves
// no object and no process of the node behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "monitor/moni_fixture.h"
#include "node/attach.h"
#include "node/env.h"
#include "node/process.h"
#include "node/segments.h"
#include "node/signals.h"
#include "platform/process.h"
#include "zor/zor_test_util.h"

namespace {

using namespace monifix;
using namespace nodefix;

struct NodePids {
    int moni = 0;
    int kernel = 0;
};

// The pids the node's programs registered, read in a child.
NodePids ReadNodePids() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = StartChild([&] {
        NodePids pids;
        if (CheckEnv() == 0 && zoinit(kAttachReadWrite) == 0) {
            pids.moni = View().Krnl.Ctrl->KrnlPrgTbl[0].Pid;
            pids.kernel = View().Krnl.Ctrl->KrnlPrgTbl[1].Pid;
            zo_end();
        }
        (void)!write(pipeFds[1], &pids, sizeof pids);
    });
    close(pipeFds[1]);
    NodePids pids;
    if (read(pipeFds[0], &pids, sizeof pids) != sizeof pids) pids = {};
    close(pipeFds[0]);
    WaitChild(child);
    return pids;
}

struct KillAtEnd {
    NodePids pids;
    ~KillAtEnd() {
        for (int pid : {pids.moni, pids.kernel})
            if (Check_Process(pid) == 0) platform::KillProcess(pid);
    }
};

TEST(SingleNode, ZorStartsTheMonitorAndTheKernelAndStopsThemWithoutTrace) {
    NodeDir dir;
    ArgvDir argv;
    // The build's programs: zor, zord, zormoni and the test program, all in
    // its bin directory.
    setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
    zortest::WriteFile(dir.root() + "/conf/KeshUser.Conf",
                       zortest::SmallConfig() +
                           "[Program]\n[ProgramRecord]\nProgramNo = 120\nProgramAlias = TESTPRG\n"
                           "ProgramFlag = Time\nProgramMaxNum = 2\nProgramPara = **************\n"
                           "ProgramName = " MONI_ARGV_CHILD "\n");

    const zortest::RunResult start = zortest::RunProgram(dir.root(), ZOR_PATH, {}, std::chrono::seconds(60));
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err << dir.SysLogText();
    EXPECT_NE(start.out.find("Pelmorix start OK !"), std::string::npos) << start.out;

    const NodePids pids = ReadNodePids();
    EXPECT_GT(pids.moni, 0);
    EXPECT_GT(pids.kernel, 0);
    EXPECT_EQ(Check_Process(pids.moni), 0);
    EXPECT_EQ(Check_Process(pids.kernel), 0);

    // Whatever fails below, the node's programs do not outlive the test.
    const KillAtEnd guard{pids};

    // A timed program whose pattern matches every minute starts in the
    // monitor's first round.
    const auto runs = argv.WaitRuns(1, 15);
    ASSERT_EQ(runs.size(), 1u) << dir.SysLogText();
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{MONI_ARGV_CHILD, "120"}));

    const zortest::RunResult stop =
        zortest::RunProgram(dir.root(), ZOR_PATH, {"-cstop", "-y"}, std::chrono::seconds(60));
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_NE(stop.out.find("ZOR Quiescence stop OK!!!"), std::string::npos) << stop.out << dir.SysLogText();

    EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
    const auto gone = [](int pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Check_Process(pid) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Check_Process(pid) != 0;
    };
    EXPECT_TRUE(gone(pids.moni));
    EXPECT_TRUE(gone(pids.kernel));

    const std::string log = dir.SysLogText();
    for (const char* line : {"zormoni start OK!", "zormoni end OK!", "zord start OK!"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace

namespace {

TEST(SingleNode, MonitorStartedByHandWithTraceMakesTheNodeItself) {
    NodeDir dir;
    setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
    zortest::WriteFile(dir.root() + "/conf/KeshUser.Conf", zortest::SmallConfig());

    const pid_t moni = StartZormoni({"trace"});
    ASSERT_GT(moni, 0);
    NodePids pids;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pids.moni != moni && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pids = ReadNodePids();
    }
    const KillAtEnd guard{pids};
    ASSERT_EQ(pids.moni, moni) << dir.SysLogText();

    ASSERT_EQ(RunChild([moni] {
                  ASSERT_EQ(CheckEnv(), 0);
                  EXPECT_EQ(T_SendSignal(0, moni), 0);
              }),
              0);
    EXPECT_EQ(WaitChild(moni, std::chrono::seconds(10)), 0);
    // The creating command holds the objects a few seconds more, then
    // nothing is left.
    EXPECT_TRUE(zortest::WaitNoObjects(std::chrono::seconds(20))) << zortest::Join(zortest::LiveObjects());
    const std::string log = dir.SysLogText();
    EXPECT_NE(log.find("zorinit was asked to only create resource"), std::string::npos) << log;
    EXPECT_NE(log.find("zormoni end OK!"), std::string::npos) << log;
}

}  // namespace
