// Creating, opening, closing and deleting a buffer-queue system: the start
// command's side and another process's view of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "node/bqs.h"
#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "support/node_fixture.h"

namespace {

using nodefix::NodeHolder;
using nodefix::NodeShape;
using nodefix::RunChild;

const char* Key() { return Env().IpcKeyPath.c_str(); }
const BqsCtlShm& Ctl() { return *bqs::State().Ctl; }

void ExpectAllFree(const BqsIns& ins) {
    EXPECT_EQ(ins.FreeType.Num, ins.TypeNum);
    EXPECT_EQ(ins.FreeMsg.Num, ins.MsgNum);
    EXPECT_EQ(ins.FreeUnit.Num, ins.UnitNum);
    EXPECT_EQ(ins.FreeRec.Num, ins.RecNum);
}

class BqsCreate : public ::testing::Test {
protected:
    nodefix::NodeDir dir_;
};

TEST(BqsInsSize, ArraysStartOnEight) {
    EXPECT_EQ(ComputeBqsInsSize(0, 0, 0, 0), 0);
    EXPECT_EQ(ComputeBqsInsSize(0, 0, 1, 0), 536);  // the empty arrays start at 536
    EXPECT_EQ(ComputeBqsInsSize(0, 1, 1, 0), 536 + 56);    // 532 rounded to 536
    EXPECT_EQ(ComputeBqsInsSize(1, 1, 1, 1), 592 + 116 + 4 + 20);  // types end at 708, rounded
    EXPECT_EQ(ComputeBqsInsSize(-1, 1, 1, 1), -1);
    EXPECT_EQ(ComputeBqsInsSize(1, 1, INT32_MAX, 1), -1);
}

// The start command's process: creation, its refusals, and deletion that
// gives every record back.
TEST_F(BqsCreate, CreatesQueuesAndDeletesThemWithTheirMessages) {
    EXPECT_EQ(RunChild([] {
                  SetLogPrgId(kPrgStart);
                  ASSERT_EQ(CheckEnv(), 0);
                  ASSERT_EQ(BqsSetSessionCounts(50, 0), 0);
                  EXPECT_EQ(T_InitBqs_Ins({60, 70, 70, 60}), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  EXPECT_EQ(T_QueCreat(Key(), kQinKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoSystem);

                  ASSERT_EQ(T_CreateBqs(Key(), kBqsKey), 0);
                  EXPECT_EQ(T_CreateBqs(Key(), kBqsKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrAlreadyOpen);
                  EXPECT_STREQ(Ctl().KeyPath, Key());
                  EXPECT_EQ(Ctl().Key, kBqsKey);
                  EXPECT_EQ(T_QueCreat(Key(), kQinKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrInsUnused);

                  // ProcessNum 50: 60 type records, one per answer type.
                  ASSERT_EQ(T_InitBqs_Ins({60, 70, 70, 60}), 0);
                  EXPECT_EQ(Ctl().InsNum, 1);
                  EXPECT_EQ(Ctl().Ins[0].Used, 1);
                  EXPECT_EQ(Ctl().Ins[0].TypeNum, 60);
                  ExpectAllFree(Ctl().Ins[0]);

                  const char keys[] = {kQinKey, kQoutKey, kQauxKey};
                  for (int i = 0; i < 3; ++i) {
                      ASSERT_EQ(T_QueCreat(Key(), keys[i]), i);
                      const BqsQue& q = Ctl().Que[i];
                      EXPECT_EQ(q.Used, 1);
                      EXPECT_STREQ(q.Name, Key());
                      EXPECT_EQ(q.Key, keys[i]);
                      EXPECT_EQ(q.LimUnits, -1);
                      EXPECT_EQ(q.CreatorPid, getpid());
                      EXPECT_EQ(q.Types.Limit, 60);
                  }
                  EXPECT_EQ(Ctl().QueNum, 3);
                  EXPECT_EQ(Ctl().Ins[0].QueNum, 3);
                  EXPECT_EQ(T_QueCreat(Key(), kQinKey), -1);  // this process holds it
                  EXPECT_EQ(LastCode(), kBqsErrAlreadyOpen);
                  EXPECT_EQ(T_QueSetLimit(8, 1, 1, 1), -1);
                  EXPECT_EQ(LastCode(), kBqsErrBadArg);

                  // Deleting a queue that holds messages frees all of them.
                  std::vector<std::byte> data(1025);
                  for (auto [type, length] : {std::pair{5, 1025}, {6, 4}, {5, 600}}) {
                      std::memcpy(data.data(), &type, 4);
                      ASSERT_EQ(T_QueWrite(0, data.data(), length), 0) << LastCode();
                  }
                  EXPECT_EQ(Ctl().Que[0].CurUnits, 6);
                  ASSERT_EQ(T_QueDelete(0), 0);
                  ExpectAllFree(Ctl().Ins[0]);
                  EXPECT_EQ(Ctl().Que[0].Used, 0);
                  EXPECT_EQ(Ctl().QueNum, 2);
                  EXPECT_EQ(Ctl().Ins[0].QueNum, 2);
                  EXPECT_EQ(T_QueDelete(0), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotOpen);

                  // Made again; a queue that exists under a closed handle is refused.
                  ASSERT_EQ(T_QueCreat(Key(), kQinKey), 0);
                  ASSERT_EQ(T_QueClose(0), 0);
                  EXPECT_EQ(T_QueCreat(Key(), kQinKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrQueExists);

                  // The three queues share the type records: 60 answer types
                  // pending in QAUX leave none for a request on QOUT.
                  for (std::int32_t type = 0; type < 60; ++type)
                      ASSERT_EQ(T_QueWrite(2, &type, 4), 0) << type << " " << LastCode();
                  const std::int32_t request = 1;
                  EXPECT_EQ(T_QueWrite(1, &request, 4), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);

                  // Up to 8 instances.
                  for (int i = 1; i < kBqsMaxIns; ++i) EXPECT_EQ(T_InitBqs_Ins({1, 1, 1, 1}), i);
                  EXPECT_EQ(T_InitBqs_Ins({1, 1, 1, 1}), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);

                  EXPECT_EQ(T_DeleteBqs(), 0);
                  EXPECT_EQ(T_DeleteBqs(), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
              }),
              0);
    const std::string log = dir_.SysLogText();
    // 70 units of 532, 70 messages of 56, 60 types of 116, 60 records of 20.
    EXPECT_NE(log.find("Creat KrnlQue Shared Memory, length=49320"), std::string::npos) << log;
    EXPECT_NE(log.find("T_QueWrite: msg type  resource is not enough!"), std::string::npos) << log;
}

// Another process opens the system the creator made, uses and closes it;
// once the creator has let go too, the system is gone.
TEST_F(BqsCreate, AnotherProcessOpensAndClosesWhatTheCreatorMade) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  ASSERT_EQ(CheckEnv(), 0);
                  ASSERT_EQ(BqsSetSessionCounts(2, 2), 0);
                  EXPECT_EQ(T_QueOpen(Key(), kQinKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoSystem);
                  ASSERT_EQ(T_OpenBqs(Key(), kBqsKey), 0);
                  EXPECT_EQ(T_CheckBqs(), 0);
                  EXPECT_EQ(T_OpenBqs(Key(), kBqsKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrAlreadyOpen);

                  EXPECT_EQ(Ctl().InsNum, 1);
                  EXPECT_EQ(Ctl().QueNum, 3);
                  const BqsQue& qaux = Ctl().Que[2];
                  EXPECT_EQ(qaux.Key, kQauxKey);
                  EXPECT_NE(qaux.CreatorPid, getpid());
                  EXPECT_EQ(qaux.LimTypes, 2 + 2 + 10);
                  EXPECT_EQ(qaux.LimMsgs, 20);
                  EXPECT_EQ(qaux.LimUnits, 20);

                  EXPECT_EQ(T_QueOpen(Key(), 'Z'), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  const int q = T_QueOpen(Key(), kQauxKey);
                  ASSERT_EQ(q, 2) << LastCode();
                  EXPECT_EQ(T_QueOpen(Key(), kQauxKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrAlreadyOpen);
                  const std::int32_t out[3] = {11, 1, 2};
                  std::int32_t in[3] = {};
                  ASSERT_EQ(T_QueWrite(q, out, sizeof out), 0) << LastCode();
                  ASSERT_EQ(T_QueRead(q, in, sizeof in, 11, 0), 12) << LastCode();
                  EXPECT_EQ(in[2], 2);

                  EXPECT_EQ(T_QueClose(q), 0);
                  EXPECT_EQ(T_QueClose(q), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotOpen);
                  EXPECT_EQ(T_QueWrite(q, out, sizeof out), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotOpen);
                  EXPECT_EQ(T_CloseBqs(), 0);
                  EXPECT_EQ(T_CheckBqs(), -1);
                  EXPECT_EQ(T_CloseBqs(), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  // Closing removed nothing: the system opens again.
                  ASSERT_EQ(T_OpenBqs(Key(), kBqsKey), 0);
                  EXPECT_EQ(Ctl().QueNum, 3);
              }),
              0);
    node.Stop();
    EXPECT_EQ(RunChild([] {
                  ASSERT_EQ(CheckEnv(), 0);
                  EXPECT_EQ(T_OpenBqs(Key(), kBqsKey), -1);
                  EXPECT_EQ(LastCode(), kBqsErrShmMap);
              }),
              0);
}

// A queue deleted and made anew under the same index: a handle on the old
// one is refused with 7, not used on the new queue.
TEST_F(BqsCreate, HandleOnAChangedQueueIsRefused) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  ASSERT_EQ(CheckEnv(), 0);
                  ASSERT_EQ(BqsSetSessionCounts(2, 2), 0);
                  ASSERT_EQ(T_OpenBqs(Key(), kBqsKey), 0);
                  const int q = T_QueOpen(Key(), kQinKey);
                  ASSERT_EQ(q, 0);
                  // What a deletion and a new creation under another key leave.
                  bqs::State().Ctl->Que[0].Key = 'N';
                  const std::int32_t msg[1] = {11};
                  EXPECT_EQ(T_QueWrite(q, msg, 4), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  EXPECT_EQ(T_QueWrite(q, msg, 4), -1);  // the handle was freed
                  EXPECT_EQ(LastCode(), kBqsErrNotOpen);
              }),
              0);
}

}  // namespace
