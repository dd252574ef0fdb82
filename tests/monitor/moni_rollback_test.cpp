// Rollbacks of dead applications' transactions that the kernel answers
// late or not at all: one request out per row, one wait for a round's
// answers, and a restarted monitor that cannot know what is still out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_text.h"
#include "kernel/app_codes.h"
#include "kernel/records/trans_records.h"
#include "monitor/moni_clean.h"
#include "monitor/moni_fixture.h"
#include "node/bqs.h"
#include "node/krnlprg.h"
#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

using namespace monifix;
using namespace nodefix;
using namespace std::chrono_literals;

using Served = std::pair<int32_t, int32_t>;  // RgsLoc, Command

int QoutCount() {
    BqsQue qout{};
    return T_QueState(View().QOUT, &qout) == 0 ? qout.CurMsgs : -1;
}

bool WaitQout(int count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (QoutCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The kernel on a thread of the monitor's child: from when QOUT holds
// `ready` requests, takes them in order, answering each rollback with
// answerOf(its row), until `notices` dead-application notices came. A
// rollback for a row that is no longer the dead process's would end the
// next login's work.
class StandInKernel {
public:
    StandInKernel(int ready, int notices, std::function<int32_t(int32_t)> answerOf, int32_t deadPid)
        : thread_([=, this] { Serve(ready, notices, answerOf, deadPid); }) {}
    std::vector<Served> Join() {
        thread_.join();
        return served_;
    }
    bool allWereReady() const { return allReady_; }

private:
    void Serve(int ready, int notices, const std::function<int32_t(int32_t)>& answerOf, int32_t deadPid) {
        allReady_ = WaitQout(ready, 10s);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        APP_QUE req{};
        while (notices > 0 && std::chrono::steady_clock::now() < deadline) {
            if (T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 0) < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            served_.emplace_back(req.RgsLoc, req.Command);
            if (req.Command == AQCMD_APDEAD) {
                --notices;
                continue;
            }
            EXPECT_EQ(Rgs(req.RgsLoc).PID, deadPid) << "a rollback reached the kernel after row "
                                                      << req.RgsLoc << " was freed";
            APP_QUE ans = req;
            ans.mtype = req.rtype;
            ans.Command = answerOf(req.RgsLoc);
            EXPECT_EQ(T_QueWrite(View().QAUX, &ans, sizeof ans), 0);
        }
    }

    std::vector<Served> served_;
    bool allReady_ = false;
    std::thread thread_;
};

class RollbackRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(holder_.ok()); }

    // Row k as the dead application left it, inside a transaction.
    static void DeadInTransaction(int k, pid_t dead) {
        Rgs(k) = RgsRow('K', 5, dead, Now() - 5, 2, 6, -1);
        TransRow(k).flag = 1;
    }

    NodeDir dir_;
    const pid_t dead_ = DeadPid();
    NodeHolder holder_{MoniShape(), [](nodefix::NodeObjects& o) { PrepareNode(o, Program(5, 'K', 3, "")); }};
};

// Rounds whose waits end unanswered (here at once, as in a stop) leave the
// row's one request out and send no other; its late answer frees the row.
TEST_F(RollbackRequestTest, OneRequestPerRowAcrossRounds) {
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  DeadInTransaction(1, dead_);
                  WriteTransStat(1, {1, 3});
                  KrnlPrgStopListen(0);
                  for (int round = 0; round < 3; ++round) RgsPrgMoni();
                  EXPECT_EQ(Rgs(1).PID, dead_);
                  EXPECT_EQ(Rgs(1).ThreadId, kThreadIdGone);
                  ASSERT_EQ(QoutCount(), 1);

                  // The kernel serves it late: the row is empty now.
                  APP_QUE req{};
                  ASSERT_GT(T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 0), 0);
                  EXPECT_EQ(req.Command, AQCMD_ROLLBACK);
                  TransRow(1).flag = 0;
                  APP_QUE answer = req;
                  answer.mtype = req.rtype;
                  answer.Command = kAnsRollbackOk;
                  ASSERT_EQ(T_QueWrite(View().QAUX, &answer, sizeof answer), 0);

                  RgsPrgMoni();
                  EXPECT_EQ(Rgs(1).PID, -1);
                  ASSERT_GT(T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 0), 0);
                  EXPECT_EQ(req.Command, AQCMD_APDEAD);
                  EXPECT_EQ(QoutCount(), 0);
              }),
              0);
    EXPECT_EQ(zortest::Occurrences(dir_.SysLogText(), "TransInfoClear:read qaux fail!"), 3) << dir_.SysLogText();
}

// The kernel answers only once every dead row's rollback is in QOUT, and
// in its own order: one round asks them all and takes the answers as they
// come. The refused row is kept, the others freed.
TEST_F(RollbackRequestTest, SeveralRowsAnsweredInOneWait) {
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  for (int k : {0, 1, 2}) DeadInTransaction(k, dead_);
                  Rgs(3) = RgsRow('K', 5, getpid(), Now(), 3, -1, -1);
                  StandInKernel kernel(3, 2, [](int32_t row) { return row == 1 ? kAnsRollbackFail : kAnsRollbackOk; },
                                       dead_);
                  const auto start = std::chrono::steady_clock::now();
                  RgsPrgMoni();
                  const auto took = std::chrono::steady_clock::now() - start;
                  const std::vector<Served> served = kernel.Join();
                  EXPECT_TRUE(kernel.allWereReady()) << "the round waited for one row before asking for the next";
                  EXPECT_LT(took, 10s);
                  EXPECT_EQ(served, (std::vector<Served>{{0, AQCMD_ROLLBACK},
                                                         {1, AQCMD_ROLLBACK},
                                                         {2, AQCMD_ROLLBACK},
                                                         {0, AQCMD_APDEAD},
                                                         {2, AQCMD_APDEAD}}));
                  EXPECT_EQ(Rgs(0).PID, -1);
                  EXPECT_EQ(Rgs(2).PID, -1);
                  EXPECT_EQ(Rgs(1).PID, dead_);
                  EXPECT_EQ(Rgs(1).ThreadId, kThreadIdGone);
                  EXPECT_EQ(Rgs(3).PID, getpid());
              }),
              0);
    EXPECT_EQ(zortest::Occurrences(dir_.SysLogText(), "TransInfoClear fail!"), 1) << dir_.SysLogText();
}

// A monitor killed while it waits for a rollback's answer leaves the row
// gone-marked with the request out. What the row holds by the time the next
// monitor looks tells nothing of that request: the next monitor asks again
// and frees the row only once its own request is answered, every earlier
// one served before it.
struct RestartCase {
    const char* name;
    int32_t transFlag;        // what the row holds when the next monitor looks
    TransStatRecord record;
};

class RestartedMonitorTest : public RollbackRequestTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartedMonitorTest, GoneMarkedRowIsFreedOnlyAfterANewRequestIsAnswered) {
    const RestartCase c = GetParam();
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  DeadInTransaction(1, dead_);
                  WriteTransStat(1, {1, 3});
                  std::thread killer([] {
                      if (WaitQout(1, 20s)) std::this_thread::sleep_for(100ms);
                      kill(getpid(), SIGKILL);
                  });
                  RgsPrgMoni();
                  killer.join();
              }),
              128 + SIGKILL);
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  EXPECT_EQ(Rgs(1).PID, dead_);
                  EXPECT_EQ(Rgs(1).ThreadId, kThreadIdGone);
                  EXPECT_EQ(QoutCount(), 1);
                  TransRow(1).flag = c.transFlag;
                  WriteTransStat(1, c.record);
                  StandInKernel kernel(2, 1, [](int32_t) { return kAnsRollbackOk; }, dead_);
                  RgsPrgMoni();
                  const std::vector<Served> served = kernel.Join();
                  EXPECT_EQ(served,
                            (std::vector<Served>{{1, AQCMD_ROLLBACK}, {1, AQCMD_ROLLBACK}, {1, AQCMD_APDEAD}}));
                  EXPECT_EQ(Rgs(1).PID, -1);
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartedMonitorTest,
                         ::testing::Values(RestartCase{"NothingLeftToRollBack", 0, {0, 0}},
                                           RestartCase{"CommitRecorded", 1, {1, kTransOpCommit}}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

}  // namespace
