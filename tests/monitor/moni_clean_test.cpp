// Clearing after what died: program-table slots of dead kernel-side
// programs, and the registration row of a dead application with its
// pending answers, its open transaction (rolled back through a stand-in
// kernel that reads QOUT) and the kernel's notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "kernel/app_codes.h"
#include "kernel/records/trans_records.h"
#include "monitor/moni_clean.h"
#include "monitor/moni_fixture.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/krnlprg.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "node/process.h"

namespace {

using namespace monifix;
using namespace nodefix;

APP_QUE Answer(int32_t type, int32_t code) {
    APP_QUE ans{};
    ans.mtype = type;
    ans.rtype = type;
    ans.Command = code;
    ans.bufHead = ans.bufTail = kNoLink;
    return ans;
}

// A delivering answer names its message by descriptor and store time.
constexpr int32_t kDeliveredDes = 7;
constexpr int32_t kDeliveredTime = 1700000000;

// An application's answer carrying a delivered message in RcvBuf units.

void QueueDeliveredMessage(int32_t type, int dataBytes, int32_t txFlag = 0) {
    ZORMSG_INFO info{};
    std::strcpy(info.QueName, "LQ1");
    std::vector<char> data(static_cast<size_t>(dataBytes), 'm');
    APP_QUE ans = Answer(type, kAnsGetOk);
    ans.TxFlag = txFlag;
    ans.timeout = kDeliveredDes;
    ans.BegRcvTime = kDeliveredTime;
    ASSERT_EQ(WriteBuffer(kRcvBufPool, &info, nullptr, data.data(), dataBytes, &ans), 0);
    ASSERT_EQ(T_QueWrite(View().QIN, &ans, sizeof ans), 0);
}

int FreeRcvBuf() { return LinkHeadGetNum(View().Api.FreeRcvBuf); }
int FreeSndBuf() { return LinkHeadGetNum(View().Api.FreeSndBuf); }

class KrnlPrgMoniTest : public ::testing::Test {
protected:
    NodeDir dir_;
};

TEST_F(KrnlPrgMoniTest, SlotsOfDeadOrReplacedProgramsAreClearedOthersKept) {
    const pid_t dead = DeadPid();
    const pid_t live = getpid();
    NodeHolder holder(MoniShape(), [&](nodefix::NodeObjects& o) {
        PrepareNode(o, Program(1, 'C', 1, ""));
        KrnlPrgSlot* slots = View().Krnl.Ctrl->KrnlPrgTbl;
        slots[0] = {live, Now(), 1};      // the monitor's own slot is never looked at
        slots[1] = {dead, Now(), 1};
        slots[2] = {live, Now(), 1};
        slots[4] = {live, 1000, 1};       // the id was reused by a later process
        slots[6] = {dead, 0, 0};
    });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  KrnlPrgMoni();
                  const KrnlPrgSlot* slots = View().Krnl.Ctrl->KrnlPrgTbl;
                  EXPECT_EQ(slots[0].Pid, live);
                  EXPECT_EQ(slots[1].Pid, 0);
                  EXPECT_EQ(slots[2].Pid, live);
                  EXPECT_EQ(slots[4].Pid, 0);
                  EXPECT_EQ(slots[6].Pid, 0);
                  // Nothing else of a slot changes, and nothing is restarted.
                  EXPECT_EQ(slots[1].StartFlag, 1);
              }),
              0);
    const std::string log = dir_.SysLogText();
    EXPECT_NE(log.find("KrnlPrgMoni dead, idx=1 [zord] pid=" + std::to_string(dead)), std::string::npos) << log;
    EXPECT_NE(log.find("KrnlPrgMoni dead, idx=4 [zorpsbroker]"), std::string::npos);
    EXPECT_EQ(log.find("idx=2"), std::string::npos);
}

// One dead application and what the stand-in kernel must see for it.
struct DeadAppCase {
    const char* name;
    int32_t transFlag;                        // Trans_Info_Tbl flag of the row
    std::optional<TransStatRecord> record;    // its transtat.log record; none: no file
    std::vector<int32_t> rollbackAnswers;     // the kernel's answer to each rollback, one a
                                              // monitor round; none: no rollback expected
    int staleAnswers;                         // old answers of type 0 on QAUX
    int32_t expectTxFlag;
    const char* expectLog;                    // in the error log, or null
    int32_t deliveredTxFlag = 0;              // TxFlag of the get its delivery answers
};

void PrintTo(const DeadAppCase& c, std::ostream* os) { *os << c.name; }

class DeadAppTest : public ::testing::TestWithParam<DeadAppCase> {
protected:
    NodeDir dir_;
};

TEST_P(DeadAppTest, RowIsCleanedAndTheKernelTold) {
    const DeadAppCase c = GetParam();
    const pid_t dead = DeadPid();
    const pid_t live = getpid();
    NodeHolder holder(MoniShape(), [](nodefix::NodeObjects& o) { PrepareNode(o, Program(5, 'K', 3, "")); });
    ASSERT_TRUE(holder.ok());

    // The node as the dead application left it: row 1 working, with two
    // answers waiting for it (one with a message), the chain of a request it
    // had not written yet, maybe a transaction.
    ASSERT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  Rgs(0) = RgsRow('K', 5, live, Now(), 2, 0, 0);
                  Rgs(1) = RgsRow('K', 5, dead, Now() - 5, 2, 6, 0);
                  Rgs(2) = RgsRow('K', 5, live, Now(), 3, -1, 0);
                  Run0().FNum = 0;
                  Run0().WNum = 2;
                  Run0().RNum = 1;
                  QueueDeliveredMessage(1 + kRgsTypeBase, 1500, c.deliveredTxFlag);
                  APP_QUE noMsg = Answer(1 + kRgsTypeBase, kAnsGetNoMsg);
                  ASSERT_EQ(T_QueWrite(View().QIN, &noMsg, sizeof noMsg), 0);
                  QueueDeliveredMessage(0 + kRgsTypeBase, 10);  // row 0's, alive
                  EXPECT_EQ(FreeRcvBuf(), 6 - 3);
                  ZORMSG_INFO unsent{};
                  APP_QUE request{};
                  ASSERT_EQ(WriteBuffer(kSndBufPool, &unsent, nullptr, nullptr, 1000, &request), 0);
                  Rgs(1).HeldChain = request.bufHead;
                  TransRow(1).flag = c.transFlag;
                  if (c.record) WriteTransStat(1, *c.record);
                  for (int k = 0; k < c.staleAnswers; ++k) {
                      APP_QUE stale = Answer(0, kAnsRollbackOk);
                      ASSERT_EQ(T_QueWrite(View().QAUX, &stale, sizeof stale), 0);
                  }
              }),
              0);

    // The kernel: takes the delivered message back (unless it was got in
    // the transaction, which the rollback returns), answers each rollback
    // (echoing its stamp) and expects the notice of the dead application
    // after the last. No rollback may reach it once the row is free.
    const size_t rounds = std::max<size_t>(c.rollbackAnswers.size(), 1);
    const pid_t kernel = StartChild([&] {
        SetLogPrgId(kPrgKernel);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        std::vector<int32_t> commands;
        APP_QUE req{};
        // Requests wake nobody: the kernel polls QOUT.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 0) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            commands.push_back(req.Command);
            EXPECT_EQ(req.RgsLoc, 1);
            if (req.Command == AQCMD_GIVEBACK) {
                // The message never left its queue: the request names it
                // and carries no copy.
                EXPECT_EQ(req.bufNum, 0);
                EXPECT_EQ(req.timeout, kDeliveredDes);
                EXPECT_EQ(req.BegRcvTime, kDeliveredTime);
                EXPECT_STREQ(req.QueName, "LQ1");
            }
            if (req.Command == AQCMD_ROLLBACK) {
                EXPECT_EQ(req.rtype, 0);
                EXPECT_EQ(req.TxFlag, c.expectTxFlag);
                EXPECT_EQ(req.timeout, 120);
                EXPECT_EQ(Rgs(1).PID, dead);
                const size_t n = static_cast<size_t>(std::count(commands.begin(), commands.end(), AQCMD_ROLLBACK));
                APP_QUE ans = req;
                ans.mtype = req.rtype;
                ans.Command = n <= c.rollbackAnswers.size() ? c.rollbackAnswers[n - 1] : kAnsRollbackFail;
                EXPECT_EQ(T_QueWrite(View().QAUX, &ans, sizeof ans), 0);
            }
            if (req.Command == AQCMD_APDEAD) {
                EXPECT_EQ(req.TxFlag, 0);
                EXPECT_EQ(req.bufNum, 0);
                break;
            }
        }
        std::vector<int32_t> expected;
        if (c.deliveredTxFlag == 0) expected.push_back(AQCMD_GIVEBACK);
        expected.insert(expected.end(), c.rollbackAnswers.size(), AQCMD_ROLLBACK);
        expected.push_back(AQCMD_APDEAD);
        EXPECT_EQ(commands, expected);
        zo_end();
    });

    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  for (size_t round = 1; round < rounds; ++round) {
                      // Refused: the row stays the dead process's, and no
                      // login takes it or finds it as its own; the instance
                      // is not given back yet. The rest is cleaned already.
                      RgsPrgMoni();
                      EXPECT_EQ(Rgs(1).PID, dead);
                      EXPECT_EQ(Rgs(1).ThreadId, kThreadIdGone);
                      EXPECT_FALSE(RgsRowRunning(Rgs(1)));
                      EXPECT_EQ(Rgs(1).RPtr, 0);
                      EXPECT_EQ(Run0().FNum, 0);
                      EXPECT_EQ(Run0().WNum, 2);
                      EXPECT_EQ(Rgs(1).HeldChain, -1);
                      EXPECT_EQ(FreeRcvBuf(), 6 - 1);
                  }
                  RgsPrgMoni();
                  EXPECT_EQ(Rgs(1).PID, -1);
                  EXPECT_EQ(Rgs(1).ThreadId, -1);
                  EXPECT_EQ(Rgs(1).RPtr, -1);
                  EXPECT_EQ(Run0().FNum, 1);
                  EXPECT_EQ(Run0().WNum, 1);
                  EXPECT_EQ(Run0().RNum, 1);
                  // Its answers are gone and the message's units are free
                  // again (the message itself back to its queue); the
                  // live row's answer stays; the unsent chain is released.
                  APP_QUE ans{};
                  EXPECT_EQ(T_QueRead(View().QIN, &ans, sizeof ans, 1 + kRgsTypeBase, 0), -1);
                  EXPECT_EQ(FreeRcvBuf(), 6 - 1);
                  EXPECT_GT(T_QueRead(View().QIN, &ans, sizeof ans, 0 + kRgsTypeBase, 0), 0);
                  // The live rows age by a round unless they do not count.
                  EXPECT_EQ(Rgs(0).Time, static_cast<int32_t>(3 * rounds));
                  EXPECT_EQ(Rgs(2).Time, -1);
                  EXPECT_EQ(Rgs(0).PID, live);
                  EXPECT_EQ(Rgs(1).HeldChain, -1);
              }),
              0);
    EXPECT_EQ(WaitChild(kernel), 0);
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  EXPECT_EQ(FreeSndBuf(), View().Api.Head->SendBufferNum);
              }),
              0);

    const std::string log = dir_.SysLogText();
    EXPECT_EQ(zortest::Occurrences(log, "RgsPrgMoni AP dead, id=5 pid=" + std::to_string(dead) + " stat=2"), 1) << log;
    EXPECT_EQ(zortest::Occurrences(log, "RgsPrgMoni row 1 kept until the transaction of pid=" + std::to_string(dead)),
              rounds > 1 ? 1 : 0)
        << log;
    if (c.expectLog) {
        EXPECT_NE(log.find(c.expectLog), std::string::npos) << log;
    }
    if (!c.rollbackAnswers.empty() && c.rollbackAnswers.back() == kAnsRollbackOk) {
        EXPECT_NE(dir_.DbgLogText("zormoni.dbg").find("TransInfoClear ok!"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadAppTest,
    ::testing::Values(
        DeadAppCase{"OpenTransaction", 1, TransStatRecord{1, 3}, {kAnsRollbackOk}, 0, 1, nullptr},
        // A refused rollback is tried again the next round, the row kept
        // meanwhile.
        DeadAppCase{"RollbackRefusedThenDone", 1, TransStatRecord{1, 3}, {kAnsRollbackFail, kAnsRollbackOk}, 0, 1,
                    "TransInfoClear fail!"},
        DeadAppCase{"StaleAnswersDoNotCount", 1, TransStatRecord{1, 3}, {kAnsRollbackFail, kAnsRollbackOk}, 2, 1,
                    "TransInfoClear fail!"},
        DeadAppCase{"NoTransaction", 0, TransStatRecord{1, 3}, {}, 0, 0, nullptr},
        DeadAppCase{"CommitUnderWay", 1, TransStatRecord{1, 2}, {}, 0, 0, nullptr},
        DeadAppCase{"NoTransactionFile", 1, std::nullopt, {kAnsRollbackOk}, 0, 0, "Open File ["},
        // Got in the open transaction: the rollback alone returns it.
        DeadAppCase{"DeliveredInTransaction", 1, TransStatRecord{1, 3}, {kAnsRollbackOk}, 0, 1,
                    "left to the rollback of its transaction", kTxFlagInTx}),
    [](const ::testing::TestParamInfo<DeadAppCase>& info) { return std::string(info.param.name); });

class PrgTblClearTest : public ::testing::Test {
protected:
    NodeDir dir_;
};

TEST_F(PrgTblClearTest, InstanceGoesBackByItsStatus) {
    NodeHolder holder(MoniShape(), [](nodefix::NodeObjects& o) { PrepareNode(o, Program(5, 'K', 3, "")); });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(RunChild([] {
                  AttachAsMonitor();
                  struct Case {
                      int32_t status;
                      int16_t fnum, wnum, rnum;
                      int16_t wantF, wantW, wantR;
                  } cases[] = {
                      {2, 1, 1, 1, 2, 0, 1},   // working
                      {3, 1, 1, 1, 2, 1, 0},   // waiting in a get
                      {1, 1, 0, 1, 2, 0, 0},   // being started
                      {2, 3, 0, 0, 3, 0, 0},   // counters at their bounds stay
                  };
                  for (const Case& c : cases) {
                      Rgs(3) = RgsRow('K', 5, 4242, Now(), c.status, 0, 0);
                      Run0().FNum = c.fnum;
                      Run0().WNum = c.wnum;
                      Run0().RNum = c.rnum;
                      EXPECT_EQ(PrgTblClear(3, 4242), 0);
                      EXPECT_EQ(Rgs(3).PID, -1);
                      EXPECT_EQ(Rgs(3).RPtr, -1);
                      EXPECT_EQ(Run0().FNum, c.wantF) << c.status;
                      EXPECT_EQ(Run0().WNum, c.wantW) << c.status;
                      EXPECT_EQ(Run0().RNum, c.wantR) << c.status;
                  }
                  // A row taken by another process meanwhile is left alone.
                  Rgs(3) = RgsRow('K', 5, 5151, Now(), 2, 0, 0);
                  Run0().FNum = 1;
                  EXPECT_EQ(PrgTblClear(3, 4242), 0);
                  EXPECT_EQ(Rgs(3).PID, 5151);
                  EXPECT_EQ(Run0().FNum, 1);
                  // A row without a run row is only freed.
                  Rgs(3) = RgsRow(0, 0, 4242, Now(), 2, 0, -1);
                  EXPECT_EQ(PrgTblClear(3, 4242), 0);
                  EXPECT_EQ(Rgs(3).PID, -1);
                  EXPECT_EQ(Run0().FNum, 1);
              }),
              0);
}

TEST_F(PrgTblClearTest, TransStatSlotBeyondTheRowsIsRefused) {
    NodeHolder holder(MoniShape(), [](nodefix::NodeObjects& o) { PrepareNode(o, Program(5, 'K', 3, "")); });
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(RunChild([] {
                  AttachAsMonitor();
                  WriteTransStat(5, {1, 3});
                  TransStatRecord record{};
                  EXPECT_EQ(ReadTransStat(&record, 5), 0);
                  EXPECT_EQ(record.State, 1u);
                  EXPECT_EQ(record.Operation, 3u);
                  EXPECT_EQ(ReadTransStat(&record, 6), -1);
                  EXPECT_EQ(ReadTransStat(&record, -1), -1);
              }),
              0);
    EXPECT_NE(dir_.SysLogText().find("loc too big"), std::string::npos);
}

}  // namespace
