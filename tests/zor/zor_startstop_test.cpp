// Starting and stopping a node with stand-ins for the monitor and the
// kernel (tests/zor/standin_*.cpp): the handshake, failed starts that clean
// up, quiescent and forced stops, and programs that do not answer.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <sstream>

#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "support/node_fixture.h"
#include "zor/zor_command.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

class StartStop : public testing::Test {
protected:
    void SetUp() override { UseStandinNode(node_.root(), STANDIN_HOME); }

    void TearDown() override {
        // Nothing a test started may outlive it.
        for (const char* name : {"zormoni", "zord"}) {
            const int pid = StandinPid(name);
            if (pid > 0 && Check_Process(pid) == 0) {
                ADD_FAILURE() << name << " still runs";
                kill(pid, SIGKILL);
            }
        }
    }

    RunResult Zor(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return RunProgram(node_.root(), ZOR_PATH, args, limit);
    }

    // What a stand-in recorded: its pid, then its arguments.
    std::string StandinLine(const std::string& name) const {
        return ReadFile(node_.root() + "/log/" + name + ".standin");
    }
    int StandinPid(const std::string& name) const { return std::atoi(StandinLine(name).c_str()); }

    bool Ended(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Check_Process(StandinPid(name)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool Logged(const std::string& text) const { return node_.SysLogText().find(text) != std::string::npos; }

    void StartNode() {
        const RunResult r = Zor({});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err << node_.SysLogText();
        ASSERT_EQ(r.out,
                  "Because of the large size queues,Start Kernel process maybe take a few minutes....\n"
                  "Pelmorix start OK !\n\n");
        ASSERT_EQ(Check_Process(StandinPid("zormoni")), 0);
        ASSERT_EQ(Check_Process(StandinPid("zord")), 0);
    }

    void ExpectStoppedClean() {
        EXPECT_TRUE(Ended("zormoni"));
        EXPECT_TRUE(Ended("zord"));
        EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
    }

    nodefix::NodeDir node_;
};

TEST_F(StartStop, StartThenQuiescentStop) {
    StartNode();
    EXPECT_TRUE(Logged("ZOR start OK!!!"));
    EXPECT_TRUE(Logged("Thank you for choosing Pelmorix!"));
    EXPECT_FALSE(LiveObjects().empty());

    const RunResult stop = Zor({"-cstop", "-y"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.out, "ZOR Quiescence stop OK!!!\n\n");
    EXPECT_TRUE(Logged("ZOR is stoping quiescently....."));
    ExpectStoppedClean();
}

TEST_F(StartStop, TraceModeStartsTheKernelWithT) {
    const RunResult start = Zor({"-T"});
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    std::istringstream line(StandinLine("zord"));
    std::string pid, argument;
    line >> pid >> argument;
    EXPECT_EQ(argument, "T");
    EXPECT_EQ(Zor({"-cabort", "-y", "-T"}).exitCode, 0);
    ExpectStoppedClean();
}

TEST_F(StartStop, StartOnARunningNodeChangesNothing) {
    StartNode();
    const int kernel = StandinPid("zord");
    const RunResult again = Zor({});
    EXPECT_EQ(again.exitCode, -1);
    EXPECT_EQ(again.out, "ZOR start failed,please check Pelmorix.sys!!!\n\n");
    EXPECT_EQ(StandinPid("zord"), kernel);
    EXPECT_EQ(Check_Process(kernel), 0);
    EXPECT_EQ(Zor({"-cstop", "-y"}).exitCode, 0);
    ExpectStoppedClean();
}

TEST_F(StartStop, MonitorThatNeverAnswersTimesOutAndIsCleanedUp) {
    setenv("ZOR_STANDIN_MONI", "silent", 1);
    ASSERT_EQ(CheckEnv(), 0);
    const pid_t child = fork();
    if (child == 0) {
        char program[] = "zor";
        char* argv[] = {program, nullptr};
        ZorTimings quick;
        quick.Start0WaitMs = 1500;
        _exit(ZorMainWith(1, argv, quick) == -1 ? 0 : 1);
    }
    EXPECT_EQ(Reap(child, std::chrono::seconds(60)), 0);
    EXPECT_TRUE(Logged("StartKernel failed! WaitStartOK error")) << node_.SysLogText();
    EXPECT_TRUE(Logged("ZOR start failed!!!"));
    ExpectStoppedClean();
}

TEST_F(StartStop, MonitorThatEndsEarlyFailsTheStartAtOnce) {
    setenv("ZOR_STANDIN_MONI", "exit", 1);
    // Well before the 30-second wait for the handshake would run out, with
    // room for a loaded machine.
    const RunResult start = Zor({}, std::chrono::seconds(27));
    EXPECT_EQ(start.exitCode, -1);
    EXPECT_EQ(start.out, "ZOR start failed,please check Pelmorix.sys!!!\n\n");
    EXPECT_TRUE(Logged("StartKernel failed! WaitStartOK error"));
    ExpectStoppedClean();
}

TEST_F(StartStop, KernelThatDiesDuringItsStartFailsTheStart) {
    setenv("ZOR_STANDIN_KERNEL", "die", 1);
    const RunResult start = Zor({}, std::chrono::seconds(30));
    EXPECT_EQ(start.exitCode, -1);
    EXPECT_EQ(start.out,
              "Because of the large size queues,Start Kernel process maybe take a few minutes....\n"
              "ZOR start failed,please check Pelmorix.sys!!!\n\n");
    EXPECT_TRUE(Logged("zord ended before it was up"));
    ExpectStoppedClean();
}

TEST_F(StartStop, ProgramIgnoringTheStopSignalIsEnded) {
    setenv("ZOR_STANDIN_KERNEL", "ignore", 1);
    StartNode();
    const int kernel = StandinPid("zord");
    const RunResult stop = Zor({"-cstop", "-y"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_TRUE(Logged("StopKrnlProcess not stop OK, " + std::to_string(kernel))) << node_.SysLogText();
    ExpectStoppedClean();
}

TEST_F(StartStop, StopWithoutConfirmationFromAScriptIsRefused) {
    StartNode();
    const RunResult stop = Zor({"-cstop"});
    EXPECT_EQ(stop.exitCode, -1);
    EXPECT_EQ(stop.out, "ZOR is running now, stop it (Y/N)?\nStop process is terminated\n");
    EXPECT_EQ(Check_Process(StandinPid("zord")), 0);
    EXPECT_FALSE(LiveObjects().empty());
    EXPECT_EQ(Zor({"-cabort", "-y"}).exitCode, 0);
    ExpectStoppedClean();
}

TEST_F(StartStop, ApplicationHoldsUpAQuiescentStopAndAbortEndsIt) {
    StartNode();
    nodefix::Gate registered;
    // An application in the last local registration row.
    const pid_t app = nodefix::StartChild([&] {
        ASSERT_EQ(zoinit(kAttachApi), 0);
        PrgRgsRow& row = View().Api.AllPrgRgs[View().Api.Head->ProcessNum - 1];
        row.PID = static_cast<std::int32_t>(getpid());
        row.LoginTime = ProcessStamp();
        registered.Post();
        for (;;) pause();
    });
    ASSERT_TRUE(registered.Wait());

    const RunResult stop = Zor({"-cstop", "-y", "-w0"});
    EXPECT_EQ(stop.exitCode, -1);
    EXPECT_EQ(stop.out,
              "After 0s,still have AP alive,stop it manually!\nthen try [zor -cstop] again !\n"
              "ZOR Quiescence stop failed!!!\n\n");
    EXPECT_EQ(Check_Process(StandinPid("zord")), 0);
    EXPECT_EQ(Check_Process(app), 0);

    const RunResult abort = Zor({"-cabort", "-y"});
    EXPECT_EQ(abort.exitCode, 0);
    EXPECT_EQ(abort.out, "ZOR stop OK!!!\n\n");
    EXPECT_EQ(nodefix::WaitChild(app, std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_TRUE(Logged("ZOR now stoping forcibly ....."));
    ExpectStoppedClean();
}

TEST_F(StartStop, PidsThatOtherProcessesTookOverAreNotEnded) {
    StartNode();
    // A bystander whose pid the tables name with a time before it started,
    // as when a pid was reused.
    const pid_t bystander = nodefix::StartChild([] {
        for (;;) pause();
    });
    const std::int32_t before = ProcessStamp() - 100;
    ASSERT_EQ(nodefix::RunChild([&] {
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0);
                  KrnlPrgSlot& slot = View().Krnl.Ctrl->KrnlPrgTbl[kFirstStatusSlot];
                  slot.Pid = bystander;
                  slot.StartTime = before;
                  PrgRgsRow& row = View().Api.AllPrgRgs[0];
                  row.PID = bystander;
                  row.LoginTime = before;
                  zo_end();
              }),
              0);
    const RunResult abort = Zor({"-cabort", "-y"});
    EXPECT_EQ(abort.exitCode, 0) << node_.SysLogText();
    ExpectStoppedClean();
    EXPECT_EQ(Check_Process(bystander), 0);
    kill(bystander, SIGKILL);
    nodefix::WaitChild(bystander);
}

TEST_F(StartStop, ClientBrokerIsToldToStop) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", SmallConfig("ClientFlag = 1\n"));
    StartNode();
    EXPECT_EQ(Zor({"-cstop", "-y"}).exitCode, 0);
    EXPECT_EQ(ReadFile(node_.root() + "/log/zorclibroker.standin"), "-cstop\n");
    ExpectStoppedClean();
}

// A node is up only with the companions its configuration turns on.
TEST_F(StartStop, ClientBrokerThatNeverComesUpFailsTheStartAndStopsTheNode) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", SmallConfig("ClientFlag = 1\n"));
    setenv("ZOR_STANDIN_CLIBROKER", "absent", 1);
    ASSERT_EQ(CheckEnv(), 0);
    const pid_t child = fork();
    if (child == 0) {
        char program[] = "zor";
        char* argv[] = {program, nullptr};
        ZorTimings quick;
        quick.CompanionWaitMs = 1500;
        _exit(ZorMainWith(1, argv, quick) == -1 ? 0 : 1);
    }
    EXPECT_EQ(Reap(child, std::chrono::seconds(60)), 0);
    unsetenv("ZOR_STANDIN_CLIBROKER");
    EXPECT_TRUE(Logged("zorclibroker did not start, the node is stopped.")) << node_.SysLogText();
    EXPECT_TRUE(Logged("ZOR start failed!!!"));
    EXPECT_FALSE(Logged("ZOR start OK!!!"));
    // Told to stop like every companion of a failed start.
    EXPECT_EQ(ReadFile(node_.root() + "/log/zorclibroker.standin"), "-cstop\n");
    ExpectStoppedClean();
}

TEST_F(StartStop, StopOfANodeThatIsDownSucceeds) {
    const RunResult stop = Zor({"-cstop", "-y"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.out, "ZOR Quiescence stop OK!!!\n\n");
    EXPECT_TRUE(LiveObjects().empty());
}

}  // namespace
}  // namespace zortest
