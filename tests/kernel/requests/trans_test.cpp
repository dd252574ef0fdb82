// Transactions: commit and rollback through the requests, the transaction
// file's records at each step, and the recovery at start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/requests/trans.h"
#include "node/env.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

// Both fields must match. A record {1, 2} differs from {1, 3} by Operation alone, and start-up
// recovery treats those two in opposite ways.
bool operator==(const TransStatRecord& a, const TransStatRecord& b) {
    return a.State == b.State && a.Operation == b.Operation;
}

// What a slot's record reads when no transaction is left to recover: after a commit, after a
// rollback, and in slots that were never written.
constexpr TransStatRecord kNone{0, 0};
// The record an unfinished transaction has from its first operation on. Start-up rolls such a
// transaction back, while {1, 2} makes start-up finish the commit, so a kernel that stops
// mid-transaction needs no further write to be undone.
constexpr TransStatRecord kOpen{1, 3};

// gtest builds the fixture anew for each TEST_F, so no messages, rows or transaction file carry
// over between tests. Tests that need another configuration, or a node for each pass of a loop,
// build their own KernelNode instead.
class Trans : public ::testing::Test {
protected:
    KernelNode node_;
};

// One transaction spans two queues, a receive and a send queue, and a single commit must publish
// both. The row in memory and the record in the file are checked on each side of the commit, since
// recovery relies on the two.
TEST_F(Trans, CommitShowsPutsInPutOrderAndStartsTheSendQueue) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(1);
        ASSERT_EQ(PutMsg(kRcvBuff, "A", "a", 1, 1), kAnsPutOk);
        ASSERT_EQ(PutMsg(kRcvBuff, "B", "b", 1, 1), kAnsPutOk);
        ASSERT_EQ(PutMsg(kSndDisk, "C", "c", 1, 1), kAnsPutOk);
        // Out of sight until the commit.
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 0);
        // Slot 1 is the very slot that put A and B: a transaction does not see its own puts
        // either.
        EXPECT_EQ(GetMsg(kRcvBuff, nullptr, 1), kAnsGetNoMsg);
        EXPECT_EQ(TransRowOf(1).flag, 1);
        EXPECT_TRUE(TransRecord(1) == kOpen);

        Serve(MakeBare(AQCMD_COMMIT, 1));
        EXPECT_EQ(AuxAnswer(1).Command, kAnsCommitOk);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), "A,B");
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 1);
        EXPECT_EQ(TransRowOf(1).flag, 0);
        // A QueIndex of -1 marks the entry as free. An entry left taken after the commit would be
        // missing for the slot's next transaction.
        EXPECT_EQ(TransRowOf(1).Put[0].QueIndex, -1);
        EXPECT_TRUE(TransRecord(1) == kNone);
    }), 0);
}

// Puts and gets in one transaction are undone in opposite directions: D and E vanish with their
// descriptors, while A and B become ready again ahead of C, which was never touched.
TEST_F(Trans, RollbackRemovesPutsAndReturnsGetsToTheFrontInOrder) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        // Taken before the first put, so that the count after the rollback shows exactly which
        // descriptors are still in use.
        const int freeDes = FreeRcvDes(kRcvDiskIdx);
        for (const char* name : {"A", "B", "C"}) ASSERT_EQ(PutMsg(kRcvDisk, name, name), kAnsPutOk);
        ASSERT_EQ(PutMsg(kRcvDisk, "D", "d", 0, 1), kAnsPutOk);
        ASSERT_EQ(PutMsg(kSndDisk, "E", "e", 0, 1), kAnsPutOk);
        std::string data;
        ASSERT_EQ(GetMsg(kRcvDisk, &data, 0, 1), kAnsGetOk);
        EXPECT_EQ(data, "A");
        ASSERT_EQ(GetMsg(kRcvDisk, &data, 0, 1), kAnsGetOk);
        EXPECT_EQ(data, "B");
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "C");

        Serve(MakeBare(AQCMD_ROLLBACK));
        EXPECT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        // The order among the returned messages matters as well as their place at the front.
        // Pushing them to the head one by one in the order they were got would give B,A,C.
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "A,B,C");
        // A, B and C still hold one descriptor each; the one D used is free again.
        EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), freeDes - 3);
        const int a = RcvQRow(kRcvDiskIdx).ReadyMsgsLinkHandle.Head;
        EXPECT_EQ(RcvDes(kRcvDiskIdx, a).RollbackNum, 1);
        // A TxId of -1 says the message belongs to no transaction.
        EXPECT_EQ(RcvDes(kRcvDiskIdx, a).TxId, -1);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 0);
        // E's descriptor is back on the send queue's free list too.
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].FreeMsgLinkHead.Num, 5);
        EXPECT_TRUE(TransRecord(0) == kNone);
    }), 0);
}

// With a limit of 2, the first and second rollbacks return the message with counts 1 and 2. The
// third would take the count past the limit, so the message is dropped instead of returning to a
// reader that may fail on it for ever.
TEST(TransLimit, AMessageRolledBackTooOftenIsRemoved) {
    KernelNode node(TestConfig("RollbackNum = 2\n"));
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([] {
        Register(0);
        const int freeDes = FreeRcvDes(kRcvBuffIdx);
        ASSERT_EQ(PutMsg(kRcvBuff, "A", "a"), kAnsPutOk);
        for (int round = 1; round <= 3; ++round) {
            ASSERT_EQ(GetMsg(kRcvBuff, nullptr, 0, 1), kAnsGetOk) << round;
            Serve(MakeBare(AQCMD_ROLLBACK));
            EXPECT_EQ(AuxAnswer().Command, kAnsRollbackOk);
            EXPECT_EQ(ReadyNames(kRcvBuffIdx), round < 3 ? "A" : "") << round;
        }
        // The removed message gives its descriptor back, so the queue is as empty as before the
        // put.
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), freeDes);
    }), 0);
}

// Time spent inside a transaction counts against a message's expiry. The test shifts the stored
// times back instead of sleeping.
TEST_F(Trans, ARolledBackMessageHasLostItsTimeInTheTransaction) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "A");
        info.Expiry = 60;
        Serve(MakePut(info, "a"));
        ASSERT_EQ(AuxAnswer().Command, kAnsPutOk);
        ASSERT_EQ(GetMsg(kRcvBuff, nullptr, 0, 1), kAnsGetOk);
        // The first get entry of the row heads a list of the messages got from that queue. Only
        // one was got, so the head is the message itself; the check below keeps a negative index
        // out of the descriptor table.
        const int d = TransRowOf(0).Get[0].RcvMsgLinkHead.Head;
        ASSERT_GE(d, 0);
        // Stored 20 s ago, got since.
        RcvDes(kRcvBuffIdx, d).BegTime -= 20;
        // Both times move by the same 20 s, so the whole age of the message was spent in the
        // transaction. Of its 60 s, 40 must be left; a rollback that restarted the life would
        // leave 60.
        RcvDes(kRcvBuffIdx, d).TxGetTime -= 20;
        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        // The rollback puts the message back in the descriptor it had, so d still names it.
        const MsgDes& des = RcvDes(kRcvBuffIdx, d);
        const auto now = static_cast<std::int32_t>(std::time(nullptr));
        EXPECT_GE(RemainingLife(des.Expire, des.BegTime, now), 39);  // a second may turn
        EXPECT_LE(RemainingLife(des.Expire, des.BegTime, now), 40);
    }), 0);
}

// The names of a queue's messages that the readers can see: the ready
// messages of a receive queue, the waiting ones of a send queue's first
// priority.
std::string VisibleNames(const char* queue) {
    // Receive queues share one helper, and a name that is neither the send queue nor the buffer
    // queue is taken as the disk queue.
    if (std::strcmp(queue, kSndDisk) != 0) return ReadyNames(std::strcmp(queue, kRcvBuff) == 0 ? kRcvBuffIdx : kRcvDiskIdx);
    const MsgShmView& msg = View().Msg;
    const SND_Q& q = msg.SndQ[kSndDiskIdx];
    // Link indexes count from the queue's own first descriptor, not from the start of the shared
    // table, hence the base pointer.
    const MsgDes* des = msg.SndMsgDes + q.MsgDesPtr;
    std::string names;
    // A negative index ends the list, and an empty list has one as its head, giving an empty
    // string.
    for (int32_t d = msg.PriorityDesTbl[q.PriorityPtr].WaitingMsgs.Head; d >= 0; d = des[d].Next)
        names += std::string(names.empty() ? "" : ",") + des[d].MsgName;
    return names;
}

// The same steps run on a memory receive queue, a disk receive queue and a send queue, since a
// held delete must behave alike on each. B is the middle message, so a rollback that put it back
// at either end would show in the order.
TEST_F(Trans, DeleteInsideATransactionWaitsForTheCommit) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        for (const char* queue : {kRcvBuff, kRcvDisk, kSndDisk}) {
            SCOPED_TRACE(queue);
            const bool send = std::strcmp(queue, kSndDisk) == 0;
            // Reads the shared row afresh on each call, so it follows the deletes and rollbacks
            // between the checks.
            const auto msgNum = [] { return View().Msg.SndQ[kSndDiskIdx].MsgNum; };
            for (const char* name : {"A", "B", "C"}) ASSERT_EQ(PutMsg(queue, name, name), kAnsPutOk);

            // Held: out of sight (and off the send queue's count), back at
            // its place at the rollback, no rollback counted.
            ASSERT_EQ(Del(queue, "B", 1), kAnsDelOk);
            EXPECT_EQ(VisibleNames(queue), "A,C");
            if (send) {
                EXPECT_EQ(msgNum(), 2);
            }
            EXPECT_TRUE(TransRecord(0) == kOpen);
            Serve(MakeBare(AQCMD_ROLLBACK));
            ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
            EXPECT_EQ(VisibleNames(queue), "A,B,C");
            if (send) {
                EXPECT_EQ(msgNum(), 3);
            } else {
                const int r = std::strcmp(queue, kRcvBuff) == 0 ? kRcvBuffIdx : kRcvDiskIdx;
                // The order A,B,C was just checked, so the message after the head is B.
                const int b = RcvDes(r, RcvQRow(r).ReadyMsgsLinkHandle.Head).Next;
                // Unlike a message that was got, B was never handed to a reader, so its rollback
                // count stays 0.
                EXPECT_EQ(RcvDes(r, b).RollbackNum, 0);
                EXPECT_EQ(RcvDes(r, b).TxDeleted, 0);
            }

            // Committed: gone for good; a delete outside matches nothing more.
            ASSERT_EQ(Del(queue, "B", 1), kAnsDelOk);
            Serve(MakeBare(AQCMD_COMMIT));
            ASSERT_EQ(AuxAnswer().Command, kAnsCommitOk);
            EXPECT_EQ(VisibleNames(queue), "A,C");
            if (send) {
                EXPECT_EQ(msgNum(), 2);
            }
            EXPECT_EQ(Del(queue, "B", 0), kAnsDelNoMsg);
            EXPECT_TRUE(TransRecord(0) == kNone);
            // Outside a transaction a delete takes effect at once: the pattern matches the
            // remaining A and C, and the send queue's count drops to 0 with no commit.
            EXPECT_EQ(Del(queue, "*", 0), kAnsDelOk);
            if (send) {
                EXPECT_EQ(msgNum(), 0);
            }
        }
    }), 0);
}

// With a limit of 1, a counted rollback would remove the message in round 2, when the count passed
// 1. Three rounds leave no doubt that rolled-back deletes are not counted.
TEST(TransLimit, ARolledBackDeleteDoesNotCountTowardsTheLimit) {
    KernelNode node(TestConfig("RollbackNum = 1\n"));
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([] {
        Register(0);
        ASSERT_EQ(PutMsg(kRcvBuff, "A", "a"), kAnsPutOk);
        for (int round = 1; round <= 3; ++round) {
            ASSERT_EQ(Del(kRcvBuff, "A", 1), kAnsDelOk) << round;
            Serve(MakeBare(AQCMD_ROLLBACK));
            EXPECT_EQ(AuxAnswer().Command, kAnsRollbackOk);
            EXPECT_EQ(ReadyNames(kRcvBuffIdx), "A") << round;
        }
    }), 0);
}

// A program may commit or roll back without having done anything, and the answer must still be a
// success. The second half has a row marked open with no entries, which the rollback must clear
// all the same.
TEST_F(Trans, EndingATransactionThatHoldsNothingSucceeds) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Serve(MakeBare(AQCMD_COMMIT));
        EXPECT_EQ(AuxAnswer().Command, kAnsCommitOk);
        EXPECT_TRUE(TransRecord(0) == kNone);
        // Marked open by an operation that then failed.
        TransRowOf(0).flag = 1;
        Serve(MakeBare(AQCMD_ROLLBACK));
        EXPECT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        EXPECT_EQ(TransRowOf(0).flag, 0);
        EXPECT_TRUE(TransRecord(0) == kNone);
    }), 0);
}

// A get in a transaction needs an entry in the slot's row for the queue it reads. When none is
// free the get must fail as a whole, without losing the message or the buffers for its data.
TEST_F(Trans, TransactionalGetWithoutAFreeEntryLeavesTheMessageReady) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        ASSERT_EQ(PutMsg(kRcvBuff, "A", "a"), kAnsPutOk);
        const int rcvBuf = FreeRcvBuf();
        Trans_Info_Tbl& row = TransRowOf(0);
        for (TransGetEntry& entry : row.Get) {
            entry.RcvQIndex = kRcvDiskIdx;  // every entry taken by another queue
            // An entry in use needs a valid, empty list head, as code that searches the row may
            // look at it.
            LinkHeadInit(&entry.RcvMsgLinkHead, 5, kMsgDesSize, 0);
        }
        EXPECT_EQ(GetMsg(kRcvBuff, nullptr, 0, 1), kAnsGetFail);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), "A");
        // Buffers taken for the answer before the failure must have been given back.
        EXPECT_EQ(FreeRcvBuf(), rcvBuf);
        // Frees the made-up entries again, as they stand for no messages.
        for (TransGetEntry& entry : row.Get) entry.RcvQIndex = -1;
    }), 0);
    EXPECT_NE(node_.SysLog().find("no space in Rcv Trans_Info_Tbl[0]."), std::string::npos);
}

// The disk refuses the record that says a message was got in a transaction:
// its reader has it all the same, so it stays in the transaction, reaches no
// other reader, and the transaction's end ends it, in memory and in its file.
TEST(TransNoRoom, AGotMessageWhoseRecordCannotBeWrittenStaysInTheTransaction) {
    // Each ending gets a node of its own, so the failed write of one pass cannot affect the other.
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        KernelNode node;
        ASSERT_TRUE(node.ok());
        const std::string flag = node.root() + "/no-room";
        // The variable names a file that lists which files refuse writes. That file does not exist
        // yet, so the put below is stored normally.
        setenv("ZOR_NO_ROOM", flag.c_str(), 1);
        EXPECT_EQ(node.Run([&] {
            Register(0);
            Register(1);
            const int freeDes = FreeRcvDes(kRcvDiskIdx);
            ASSERT_EQ(PutMsg(kRcvDisk, "A", "a"), kAnsPutOk);
            const fs::path desFile(RcvQRow(kRcvDiskIdx).MsgDesFile);
            // Only the descriptor file is refused, by its bare name. The temporary stream closes
            // at the end of the statement, so the name is on disk before the get looks for it.
            std::ofstream(flag) << desFile.filename().string() << "\n";
            std::string data;
            ASSERT_EQ(GetMsg(kRcvDisk, &data, 0, 1), kAnsGetOk);
            EXPECT_EQ(data, "a");
            // From here on writes succeed again, so the end of the transaction can be stored.
            fs::remove(flag);
            // Slot 1 finds nothing, although the file never learned that A was taken: the state in
            // memory decides while the kernel runs.
            EXPECT_EQ(GetMsg(kRcvDisk, nullptr, 1), kAnsGetNoMsg);

            Serve(MakeBare(commit ? AQCMD_COMMIT : AQCMD_ROLLBACK));
            EXPECT_EQ(AuxAnswer().Command, commit ? kAnsCommitOk : kAnsRollbackOk);
            const char* left = commit ? "" : "A";
            EXPECT_EQ(ReadyNames(kRcvDiskIdx), left);
            // A commit uses the message up and frees its descriptor; a rollback keeps it, one
            // descriptor short of the starting count.
            EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), commit ? freeDes : freeDes - 1);
            // A restart finds the queue as the end left it.
            ForgetTransactions();
            // The lists in memory are dropped and rebuilt from the files alone, so this shows what
            // the end of the transaction wrote. A commit that left the file unchanged would bring
            // A back here.
            ForgetRcvQueue(kRcvDiskIdx);
            ASSERT_EQ(ReLoadRcvQue(kRcvDiskIdx), 0);
            EXPECT_EQ(ReadyNames(kRcvDiskIdx), left);
            if (!commit) {
                ASSERT_EQ(GetMsg(kRcvDisk, &data, 1), kAnsGetOk);
                EXPECT_EQ(data, "a");
            }
            // After either ending nothing more can be got: A is delivered once at most after the
            // restart.
            EXPECT_EQ(GetMsg(kRcvDisk, nullptr, 1), kAnsGetNoMsg);
        }), 0) << node.SysLog();
        // The environment belongs to the whole test process, so later tests would inherit the
        // variable.
        unsetenv("ZOR_NO_ROOM");
        EXPECT_NE(node.SysLog().find("not stored as got in a transaction"), std::string::npos) << node.SysLog();
    }
}

// RemoveFileFlag asks for the source to be removed once it is sent. In a transaction the target is
// written at the put, but the source must survive until the commit, as a rollback could not bring
// it back.
TEST_F(Trans, TransactionalFilePutKeepsTheSourceUntilCommit) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        const std::string snd = Env().SndFilesDir, rcv = Env().RcvFilesDir;
        auto put = [&](const std::string& source, const std::string& target) {
            std::ofstream(snd + "/" + source) << "file body";
            ZORMSG_INFO info = MakeInfo(kRcvDisk, "f", FILE_MSG);
            info.RemoveFileFlag = 1;
            // The message data of a file put is the source path and the target name, each in
            // quotes. The final 1 puts it inside slot 0's transaction.
            Serve(MakePut(info, "\"" + snd + "/" + source + "\" \"" + target + "\"", 0, 1));
            EXPECT_EQ(AuxAnswer().Command, kAnsPutOk);
            EXPECT_TRUE(fs::exists(snd + "/" + source));
            EXPECT_TRUE(fs::exists(rcv + "/" + target));
        };
        put("src1.txt", "dst1.txt");
        Serve(MakeBare(AQCMD_COMMIT));
        ASSERT_EQ(AuxAnswer().Command, kAnsCommitOk);
        EXPECT_FALSE(fs::exists(snd + "/src1.txt"));
        EXPECT_TRUE(fs::exists(rcv + "/dst1.txt"));

        put("src2.txt", "dst2.txt");
        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        EXPECT_TRUE(fs::exists(snd + "/src2.txt"));
        // The rollback removes the copy made at the put, so no file is left without a message.
        EXPECT_FALSE(fs::exists(rcv + "/dst2.txt"));
    }), 0);
}

// --- the transaction file ------------------------------------------------------------

TEST_F(Trans, WriteTransStatCreatesOneRecordPerSlotAndRefusesOthers) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        // The file is created by the first write, not by starting the node.
        ASSERT_FALSE(fs::exists(Env().TransFile));
        EXPECT_EQ(WriteTransStat({1, 2}, 3), 0);
        EXPECT_EQ(fs::file_size(Env().TransFile), 6u * 8);  // ProcessNum 4 + ZcliProcNum 2
        EXPECT_TRUE(TransRecord(3) == (TransStatRecord{1, 2}));
        EXPECT_TRUE(TransRecord(2) == kNone);
        // Valid slots run from 0 to 5, so 6 is the first one past the end and -1 lies before the
        // start. Neither may write.
        EXPECT_EQ(WriteTransStat({1, 3}, 6), -1);
        EXPECT_EQ(WriteTransStat({1, 3}, -1), -1);
        CloseTransStat();
    }), 0);
    EXPECT_NE(node_.SysLog().find("transtat.log] loc too big"), std::string::npos);
}

// A transaction of slot 0 that put A into RQD, got B from it and deleted C,
// left as a stopped kernel leaves it: row, descriptors and a record.
void LeaveTransactionOpen() {
    Register(0);
    ASSERT_EQ(PutMsg(kRcvDisk, "B", "b"), kAnsPutOk);
    ASSERT_EQ(PutMsg(kRcvDisk, "C", "c"), kAnsPutOk);
    ASSERT_EQ(PutMsg(kRcvDisk, "A", "a", 0, 1), kAnsPutOk);
    // This gets B: it is the first ready message, as A is hidden until the commit.
    ASSERT_EQ(GetMsg(kRcvDisk, nullptr, 0, 1), kAnsGetOk);
    ASSERT_EQ(Del(kRcvDisk, "C", 1), kAnsDelOk);
    // All three messages are held by the transaction, so whatever is ready after recovery was put
    // there by recovery.
    ASSERT_EQ(ReadyNames(kRcvDiskIdx), "");
}

TEST_F(Trans, StartUpCompletesACommitThatHadBegun) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        LeaveTransactionOpen();
        // Changes the record from open to committing while the messages are untouched, as if the
        // kernel had stopped right after deciding. From then on the commit must go forward: A
        // appears, while B and C are gone for good.
        ASSERT_EQ(WriteTransStat({1, 2}, 0), 0);
        EXPECT_EQ(InitTransStat(), 0);
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "A");
        for (int slot = 0; slot < 6; ++slot) EXPECT_TRUE(TransRecord(slot) == kNone) << slot;
    }), 0);
}

TEST_F(Trans, StartUpRollsBackAnOpenTransaction) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        LeaveTransactionOpen();
        ASSERT_TRUE(TransRecord(0) == kOpen);
        EXPECT_EQ(InitTransStat(), 0);
        // The opposite of the commit case from the same start: the put A is removed, B returns to
        // the front and C to its old place.
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "B,C");
        EXPECT_TRUE(TransRecord(0) == kNone);
    }), 0);
}

TEST_F(Trans, StartUpRollsBackARowWhoseRecordWasLost) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        LeaveTransactionOpen();
        // Closed before the removal, so that recovery opens a new file rather than going on with
        // the removed one.
        CloseTransStat();
        fs::remove(Env().TransFile);
        // The row in shared memory is still marked open, and that alone is enough to roll back.
        // Recovery also creates the file anew, with a record for each of the six slots.
        EXPECT_EQ(InitTransStat(), 0);
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "B,C");
        EXPECT_EQ(TransRowOf(0).flag, 0);
        EXPECT_EQ(fs::file_size(Env().TransFile), 6u * 8);
    }), 0);
}

TEST_F(Trans, StartUpSkipsRecordsOfSlotsTheNodeNoLongerHas) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        // Eight records: the last two belong to slots beyond the six.
        std::ofstream file(Env().TransFile, std::ios::binary);
        const TransStatRecord records[8] = {kNone, kNone, kNone, kNone, kNone, kNone, {1, 2}, {1, 3}};
        file.write(reinterpret_cast<const char*>(records), sizeof records);
        // Flushes the records to disk before recovery reads them.
        file.close();
        // Recovery reports failure but neither shortens the file nor clears the two records, so a
        // node started again with enough slots still finds them.
        EXPECT_EQ(InitTransStat(), -1);
        EXPECT_EQ(fs::file_size(Env().TransFile), 8u * 8);
        EXPECT_TRUE(TransRecord(6) == (TransStatRecord{1, 2}));
        EXPECT_TRUE(TransRecord(7) == kOpen);
    }), 0);
    EXPECT_NE(node_.SysLog().find("Parameter [PRGRGSNUM] be changed too small[6]<[7]"), std::string::npos);
}

}  // namespace
}  // namespace kerneltest
