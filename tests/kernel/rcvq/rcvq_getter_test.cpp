// Gets and waiting getters: selection, a getter served when its message
// arrives, answered 28 when its time runs out, dropped when its process is
// gone, and kept while RcvBuf has no room or its units cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/segments.h"

namespace kerneltest {
namespace {

// Exercises gets that find a matching message and gets that must wait for one. RcvMsgFromRcvQue
// with a time limit above 0, or with -1, leaves a getter on the queue and returns
// kGetNothingMatched. A later put, a MoniMsgGetor tick or a RetryMsgGetors call then settles that
// getter. An answer travels over QIN under the slot's own message type, where TakeAnswer picks it
// up, and ReadAnswer gives its RcvBuf units back. The tests compare getter, ready and free-unit
// counts around these steps, so each body accounts for what it takes.
constexpr int kSlot = 1;

int Getters(int r) { return View().Msg.RcvQTbl[r].ZorMsgGetorHandle.Num; }

// The answer waiting on QIN for a slot, if any.
bool TakeAnswer(int slot, APP_QUE& answer) {
    // The message type is the slot plus kRgsTypeBase, so the answers of two slots cannot be mixed
    // up. Only a read of the full structure counts. The tests also call this to show that no
    // answer came, so the read must return when nothing is queued.
    return T_QueRead(View().QIN, &answer, sizeof answer, slot + kRgsTypeBase, 0) == sizeof answer;
}

// The queue name in the header is derived from the index, so the two always agree. The ASSERT
// inside leaves only this helper; a caller runs on after a failed put, with the test already
// marked as failed.
void Put(int r, const char* name, const std::string& data) {
    ZORMSG_INFO info = MakeInfo(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, name);
    APP_QUE put = MakePut(info, data);
    ASSERT_EQ(SndMsgToRcvQue(r, &put, &info, nullptr, 0, 0), 0);
}

ZORMSG_INFO NameCriteria(const char* pattern) {
    ZORMSG_INFO c{};
    // Copying one byte less than the field holds keeps the zero at its end from the
    // initialization. The other criteria stay zero and so do not narrow the selection.
    std::strncpy(c.MsgName, pattern, sizeof c.MsgName - 1);
    return c;
}

using RcvqGetter = NodeTest;

TEST_F(RcvqGetter, SelectionByNamePatternAndById) {
    InNode([] {
        Put(kRcvBuffIdx, "invoice-1", "i1");
        Put(kRcvBuffIdx, "order-1", "o1");
        Put(kRcvBuffIdx, "order-2", "o2");
        // The pattern passes over invoice-1, although it was stored first, and takes order-1 as
        // the earlier of the two matches.
        APP_QUE byName = MakeGet(kRcvBuff, NameCriteria("ord*"), 0);
        const int d = RcvMsgFromRcvQue(kRcvBuffIdx, &byName, nullptr, nullptr, nullptr, 0);
        ASSERT_GE(d, 0);
        // RcvMsgFromRcvQue leaves the message ready; ending the get is what takes it off the ready
        // list. Without this, the id search below would still walk past order-1.
        ASSERT_EQ(EndGetMsg(kRcvBuffIdx, d, 0, &byName, 0), 0);
        EXPECT_EQ(ReadAnswerTaken(kRcvBuffIdx, d, byName), "o1");

        // The id of order-2, read from its descriptor.
        const MsgShmView& msg = View().Msg;
        ZORMSG_INFO byId{};
        // Head and Next count from the start of this queue's descriptors, so MsgDesPtr is added
        // for each access. A negative index ends the list.
        for (int i = msg.RcvQTbl[kRcvBuffIdx].ReadyMsgsLinkHandle.Head; i >= 0;
             i = msg.RcvMsgDes[msg.RcvQTbl[kRcvBuffIdx].MsgDesPtr + i].Next)
            if (std::strcmp(msg.RcvMsgDes[msg.RcvQTbl[kRcvBuffIdx].MsgDesPtr + i].MsgName, "order-2") == 0)
                byId.MsgId = msg.RcvMsgDes[msg.RcvQTbl[kRcvBuffIdx].MsgDesPtr + i].MsgId;
        APP_QUE get = MakeGet(kRcvBuff, byId, 0);
        const int e = RcvMsgFromRcvQue(kRcvBuffIdx, &get, nullptr, nullptr, nullptr, 0);
        ASSERT_GE(e, 0);
        ASSERT_EQ(EndGetMsg(kRcvBuffIdx, e, 0, &get, 0), 0);
        EXPECT_EQ(ReadAnswerTaken(kRcvBuffIdx, e, get), "o2");

        // Nothing else matches; a GET that must not wait queues no getter.
        for (int timeout : {0, kGetNoWait}) {
            // Both orders are gone by now and only invoice-1 is ready, which the pattern does not
            // match.
            APP_QUE none = MakeGet(kRcvBuff, NameCriteria("ord*"), timeout);
            EXPECT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &none, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        }
        EXPECT_EQ(Getters(kRcvBuffIdx), 0);
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        // The three puts and four gets leave no SndBuf unit behind, so the free count equals the
        // size of the whole pool.
        EXPECT_EQ(FreeSndBuf(), View().Api.Head->SendBufferNum);
    });
}

TEST_F(RcvqGetter, WaitingGetterIsServedWhenItsMessageArrives) {
    InNode([] {
        Register(kSlot);
        APP_QUE get = MakeGet(kRcvDisk, NameCriteria("ord*"), 10, kSlot);
        // An arbitrary mark that has to come back in the answer, by which the asker can tell which
        // request was answered.
        get.QueryTime = 4711;
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        EXPECT_EQ(Getters(kRcvDiskIdx), 1);

        // An arriving message is checked against the getter's criteria. This one does not fit, so
        // the getter stays and the message becomes ready.
        Put(kRcvDiskIdx, "invoice", "not for the getter");
        APP_QUE answer{};
        EXPECT_FALSE(TakeAnswer(kSlot, answer));
        EXPECT_EQ(Getters(kRcvDiskIdx), 1);

        Put(kRcvDiskIdx, "order-9", "for the getter");
        ASSERT_TRUE(TakeAnswer(kSlot, answer));
        EXPECT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(answer.mtype, kSlot + kRgsTypeBase);
        EXPECT_EQ(answer.QueryTime, 4711);
        ZORMSG_INFO info{};
        EXPECT_EQ(ReadAnswer(answer, &info), "for the getter");
        EXPECT_STREQ(info.MsgName, "order-9");
        EXPECT_EQ(Getters(kRcvDiskIdx), 0);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 1);  // the invoice
        // ReadAnswer gave back the units that carried the answer; otherwise RcvBuf would be short
        // here.
        EXPECT_EQ(FreeRcvBuf(), View().Api.Head->RecvBufferNum);
    });
}

TEST_F(RcvqGetter, GetterWhoseTimeRunsOutIsAnswered28) {
    InNode([] {
        Register(kSlot);
        APP_QUE get = MakeGet(kRcvBuff, ZORMSG_INFO{}, 10, kSlot);
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &get, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        // A limit of -1 means waiting without end, so ticks must not count this getter down. It
        // has a slot of its own so that its answers can be told apart.
        APP_QUE forever = MakeGet(kRcvBuff, NameCriteria("never"), -1, kSlot + 1);
        Register(kSlot + 1);
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &forever, nullptr, nullptr, nullptr, 0), kGetNothingMatched);

        APP_QUE answer{};
        // TimeV 3: three ticks leave one second.
        for (int tick = 0; tick < 3; ++tick) {
            // The return value counts the getters the tick ended. The limit of 10 goes to 7, 4 and
            // 1 here, and the getter is still waiting each time.
            EXPECT_EQ(MoniMsgGetor(kRcvBuffIdx, 3), 0);
            EXPECT_FALSE(TakeAnswer(kSlot, answer)) << tick;
        }
        // The fourth tick takes 3 from the remaining 1, so the time is used up and exactly one
        // getter ends.
        EXPECT_EQ(MoniMsgGetor(kRcvBuffIdx, 3), 1);
        ASSERT_TRUE(TakeAnswer(kSlot, answer));
        EXPECT_EQ(answer.Command, kAnsGetNoMsg);
        // This answer carries no buffer chain, so there is nothing for its reader to release.
        EXPECT_EQ(answer.bufHead, kNoLink);
        // The getter without a time limit waits on.
        EXPECT_EQ(MoniMsgGetor(kRcvBuffIdx, 100000), 0);
        EXPECT_EQ(Getters(kRcvBuffIdx), 1);
        EXPECT_FALSE(TakeAnswer(kSlot + 1, answer));
    });
}

TEST_F(RcvqGetter, GetterOfADeadProcessIsDropped) {
    ASSERT_TRUE(node_.ok());
    // A process queues two getters and ends.
    InNode([] {
        Register(kSlot);
        for (const char* q : {kRcvBuff, kRcvDisk}) {
            APP_QUE get = MakeGet(q, ZORMSG_INFO{}, -1, kSlot);
            // Comparing pointers is enough here, as q holds one of the two constants from the
            // loop's list.
            ASSERT_EQ(RcvMsgFromRcvQue(q == kRcvBuff ? kRcvBuffIdx : kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0),
                      kGetNothingMatched);
        }
    });
    // The getters outlive the process that queued them: both are still counted until something
    // looks at their queue. This is why a tick and a put each have to notice the dead process.
    InNode([] {
        EXPECT_EQ(Getters(kRcvBuffIdx), 1);
        EXPECT_EQ(Getters(kRcvDiskIdx), 1);
        // Found dead by the tick...
        EXPECT_EQ(MoniMsgGetor(kRcvBuffIdx, 3), 1);
        EXPECT_EQ(Getters(kRcvBuffIdx), 0);
        // ...and by an arriving message, which stays ready.
        Put(kRcvDiskIdx, "m", "kept");
        EXPECT_EQ(Getters(kRcvDiskIdx), 0);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 1);
        APP_QUE answer{};
        EXPECT_FALSE(TakeAnswer(kSlot, answer));
        GetorPool pool;
        ASSERT_TRUE(GetGetorPool(pool));
        // Both getter records are back on the free list of the pool, whichever way they were
        // dropped. A record lost here would shrink the pool for good.
        EXPECT_EQ(LinkHeadGetNum(pool.freeList), pool.count);
    });
}

TEST_F(RcvqGetter, MatchWithoutRcvBufRoomIsServedOnALaterTick) {
    InNode([] {
        Register(kSlot);
        APP_QUE get = MakeGet(kRcvBuff, ZORMSG_INFO{}, -1, kSlot);
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &get, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        // Another login holds all but one RcvBuf unit.
        APP_QUE hog{};
        ZORMSG_INFO info{};
        const int all = FreeRcvBuf();
        // With the 308 bytes of header the data fills exactly all - 1 units, which leaves one
        // free.
        ASSERT_EQ(WriteBuffer(kRcvBufPool, &info, nullptr, nullptr, (all - 1) * 1024 - 308, &hog), 0);

        // 1000 + 308 bytes need two units, one more than RcvBuf has left. The put itself succeeds;
        // only serving the getter is put off.
        Put(kRcvBuffIdx, "two units", std::string(1000, 'z'));
        // The flag records that a ready message and a waiting getter may still belong together,
        // and it stays set until a retry has served them.
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvBuffIdx].NeedCheckMsgGetor, 1);
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        EXPECT_EQ(Getters(kRcvBuffIdx), 1);
        APP_QUE answer{};
        EXPECT_FALSE(TakeAnswer(kSlot, answer));
        RetryMsgGetors(kRcvBuffIdx);  // still no room
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvBuffIdx].NeedCheckMsgGetor, 1);

        ReadAnswer(hog);  // releases the units
        RetryMsgGetors(kRcvBuffIdx);
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvBuffIdx].NeedCheckMsgGetor, 0);
        ASSERT_TRUE(TakeAnswer(kSlot, answer));
        EXPECT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(ReadAnswer(answer), std::string(1000, 'z'));
        // Serving a waiting getter takes the message off the ready list as well, with no EndGetMsg
        // from the asker.
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);
    });
}

TEST_F(RcvqGetter, GetWithoutRcvBufRoomAnswersMinus2AndKeepsTheMessage) {
    InNode([] {
        Put(kRcvDiskIdx, "big", std::string(3000, 'b'));
        APP_QUE hog{};
        ZORMSG_INFO info{};
        // Leaves two free units, while the message needs four: 3000 + 308 = 3308 bytes.
        ASSERT_EQ(WriteBuffer(kRcvBufPool, &info, nullptr, nullptr, (FreeRcvBuf() - 2) * 1024 - 308, &hog), 0);
        APP_QUE get = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0);
        // The shortage is answered -2, and a get with limit 0 queues no getter. The two free units
        // must not be taken in part.
        EXPECT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0), -2);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 1);
        EXPECT_EQ(FreeRcvBuf(), 2);
        ReadAnswer(hog);
    });
}

// The units are taken before the message is read into them: a read that
// fails gives them all back and leaves the message for the next get.
TEST_F(RcvqGetter, GetWhoseUnitsCannotBeReadGivesTheRcvBufUnitsBackAndKeepsTheMessage) {
    InNode([] {
        const std::string data(3000, 'r');
        Put(kRcvDiskIdx, "unread", data);
        const int freeBefore = FreeRcvBuf();
        const int dataFd = QueDataFd(QueSide::Rcv, kRcvDiskIdx);
        ASSERT_GE(dataFd, 0);
        // The duplicate keeps the data file open, because dup2 below closes what dataFd refers to.
        // Restoring it under the same number lets the queue code go on using its descriptor.
        const int kept = dup(dataFd);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        ASSERT_EQ(dup2(pipeFds[1], dataFd), dataFd);  // a write end: every read fails
        APP_QUE get = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0);
        // A failed read gives -1, unlike the -2 for missing room.
        EXPECT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0), -1);
        ASSERT_EQ(dup2(kept, dataFd), dataFd);
        close(kept);
        close(pipeFds[0]);
        close(pipeFds[1]);
        EXPECT_EQ(FreeRcvBuf(), freeBefore);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 1);

        APP_QUE again = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0);
        // This get succeeds on the same message, which shows that the failed one changed neither
        // its state nor its units.
        ASSERT_GE(RcvMsgFromRcvQue(kRcvDiskIdx, &again, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(ReadAnswer(again), data);
        EXPECT_EQ(FreeRcvBuf(), freeBefore);
    });
}

std::vector<std::pair<TransStatRecord, int>> g_transWrites;
// Stands in for the write of the transaction state and reports success, so that serving the getter
// goes on.
int RecordTransStat(TransStatRecord record, int slot) {
    g_transWrites.emplace_back(record, slot);
    return 0;
}

TEST_F(RcvqGetter, TransactionalGetterMovesTheMessageIntoItsTransaction) {
    InNode([] {
        RcvqHooks hooks;
        hooks.WriteTransStat = RecordTransStat;
        // The hooks are set before the put, since the put serves the getter in this same process
        // and makes the write.
        SetRcvqHooks(hooks);
        Register(kSlot);
        APP_QUE get = MakeGet(kRcvDisk, ZORMSG_INFO{}, 30, kSlot);
        get.TxFlag = kTxFlagInTx;
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        Put(kRcvDiskIdx, "tx", "in a transaction");
        APP_QUE answer{};
        ASSERT_TRUE(TakeAnswer(kSlot, answer));
        EXPECT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(ReadAnswer(answer), "in a transaction");

        auto* rows = reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo);
        EXPECT_EQ(rows[kSlot].flag, 1);
        ASSERT_EQ(g_transWrites.size(), 1u);
        EXPECT_EQ(g_transWrites[0].second, kSlot);
        EXPECT_EQ(g_transWrites[0].first.State, 1u);
        // While the transaction is open, its one state record names rollback as the operation.
        EXPECT_EQ(g_transWrites[0].first.Operation, kTransOpRollback);
        const TransGetEntry& entry = rows[kSlot].Get[0];
        EXPECT_EQ(entry.RcvQIndex, kRcvDiskIdx);
        // The message is neither ready nor gone: the transaction's entry for this queue links it,
        // by an index within the queue.
        ASSERT_EQ(entry.RcvMsgLinkHead.Num, 1);
        const MsgDes& des =
            View().Msg.RcvMsgDes[View().Msg.RcvQTbl[kRcvDiskIdx].MsgDesPtr + entry.RcvMsgLinkHead.Head];
        EXPECT_EQ(des.Status, kMsgTxGet);
        EXPECT_EQ(des.TxId, kSlot);
        EXPECT_GT(des.TxGetTime, 0);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 0);
        // Puts the default hooks back, so the recorder does not stay installed beyond this body.
        SetRcvqHooks(RcvqHooks{});
    });
}

TEST_F(RcvqGetter, TransactionalGetterWithoutRoomIsAnsweredFailed) {
    InNode([] {
        Register(kSlot);
        auto* rows = reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo);
        // Each entry is given a queue index from 100 up, so none is free and none belongs to the
        // Buff queue. The message then has no place in the transaction.
        for (int e = 0; e < kTransGetEntries; ++e) rows[kSlot].Get[e].RcvQIndex = 100 + e;
        APP_QUE get = MakeGet(kRcvBuff, ZORMSG_INFO{}, 30, kSlot);
        get.TxFlag = kTxFlagInTx;
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &get, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        Put(kRcvBuffIdx, "m", "stays");
        APP_QUE answer{};
        ASSERT_TRUE(TakeAnswer(kSlot, answer));
        // The getter is told of the failure at once and removed instead of being kept for a retry,
        // while the message stays ready for others.
        EXPECT_EQ(answer.Command, kAnsGetFail);
        EXPECT_EQ(answer.bufHead, kNoLink);
        EXPECT_EQ(Getters(kRcvBuffIdx), 0);
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        EXPECT_EQ(FreeRcvBuf(), View().Api.Head->RecvBufferNum);
    });
}

}  // namespace
}  // namespace kerneltest
