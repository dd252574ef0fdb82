// Queues rebuilt from their files at kernel start: store order, compaction,
// messages being received, transactions rejoined, and the starts that are
// refused with the files kept. A "restart" here forgets the queue's memory as
// a new node would have it and runs the reload on the files the earlier
// operations wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_filemsg.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/rcvq/rcvq_rebuild.h"
#include "kernel/sndq/sndq.h"
#include "kernel/link/sip_hooks.h"
#include "kernel/sndq/sndq_queue.h"
#include "kernel/requests/trans.h"
#include "node/env.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "zor/zor_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

std::string SysLogText() { return zortest::ReadFile(Env().LogDir + "/Pelmorix.sys"); }

void ForgetSndQueue(int s) {
    SndQueue q;
    ASSERT_TRUE(GetSndQueue(s, q));
    CloseAllQueFiles();
    std::memset(q.des, 0, sizeof(MsgDes) * static_cast<size_t>(q.desCount));
    NullLinkInit(q.des, &q.q->FreeMsgLinkHead, q.desCount, kMsgDesSize, 0);
    NullLinkInit(q.heads, &q.q->FreeFileIdxLinkHead, q.unitCount, kDataFileUnitHeadSize, 0);
    for (int p = 0; p < q.prioCount; ++p)
        for (LinkHead* list : {&q.prio[p].WaitingMsgs, &q.prio[p].SndingMsgs, &q.prio[p].WaitResMsgs})
            LinkHeadInit(list, q.desCount, kMsgDesSize, 0);
    if (q.q->MsgNum > 0) LeaveSndWinWorkList(s);
    q.q->MsgNum = 0;
    ForgetTransactions();
}

int PutRcv(int r, const std::string& name, const std::string& data, int slot = 0, int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, name.c_str());
    APP_QUE put = MakePut(info, data, slot, txFlag);
    const int rc = SndMsgToRcvQue(r, &put, &info, nullptr, 0, 0);
    if (rc != 0) ReleaseSndBufChain(put);
    return rc;
}

// Names and data of a list of the queue, in list order.
std::vector<std::pair<std::string, std::string>> Messages(int r, const LinkHead& list) {
    RcvQueue q;
    EXPECT_TRUE(GetRcvQueue(r, q));
    std::vector<int> order;
    EXPECT_TRUE(DesList(q, list, order));
    std::vector<std::pair<std::string, std::string>> out;
    for (const int d : order) {
        std::vector<int> units;
        EXPECT_TRUE(MsgUnitList(q, q.des[d], units));
        std::string data;
        for (size_t k = 0; k < units.size(); ++k) {
            DataUnit unit;
            EXPECT_TRUE(ReadQueUnit(q, units[k], QueDataFd(QueSide::Rcv, r), unit));
            const int skip = k == 0 ? kZorMsgInfoSize : 0;
            data.append(unit.data + skip, static_cast<size_t>(std::max(unit.Len - skip, 0)));
        }
        out.emplace_back(q.des[d].MsgName, data);
    }
    return out;
}

const LinkHead& Ready(int r) { return View().Msg.RcvQTbl[r].ReadyMsgsLinkHandle; }
const RcvQ& Rcv(int r) { return View().Msg.RcvQTbl[r]; }

TEST(SortMsgDes, UsedSlotsInStoreOrderThenFreeSlots) {
    struct Slot {
        int status, begTime, begSeq;
    };
    const std::vector<Slot> slots{{6, 20, 2}, {0, 0, 0}, {6, 20, 0}, {8, 10, 5}, {0, 0, 0}, {5, 20, 1}};
    std::vector<MsgDes> table(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        table[i] = MsgDes{};
        table[i].Status = slots[i].status;
        table[i].BegTime = slots[i].begTime;
        table[i].BegSeq = slots[i].begSeq;
        table[i].MsgSize = static_cast<int64_t>(i);  // which record went where
    }
    SortMsgDes(table.data(), 4, static_cast<int>(table.size()));
    std::vector<int64_t> order;
    for (const MsgDes& des : table) order.push_back(des.MsgSize);
    EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 5, 0, 1, 4}));

    SortMsgDes(table.data(), 0, static_cast<int>(table.size()));  // nothing loaded: untouched
    std::vector<int64_t> again;
    for (const MsgDes& des : table) again.push_back(des.MsgSize);
    EXPECT_EQ(again, order);
}

// The information of a buffer message from the neighbour node UP bound for
// the Disk receive queue.
ZORMSG_INFO FromUp(const char* name, int msgLen) {
    ZORMSG_INFO info = MakeInfo(kRcvDisk, name);
    std::strcpy(info.SrcNode, "UP");
    info.LogFlag = 1;
    info.MsgLen = msgLen;
    return info;
}

// A stop while the message at d is being received in blocks of one unit:
// its descriptor is stored as it stands and the queue restored.
void StopWhileReceiving(int r, int d, std::int64_t msgSize) {
    RcvQueue q;
    ASSERT_TRUE(GetRcvQueue(r, q));
    q.des[d].Rcv.SndBlkSize = 1;
    q.des[d].MsgSize = msgSize;
    ASSERT_EQ(WriteMsgToFile(QueDesFd(QueSide::Rcv, r), &q.des[d], d), 0);
    ForgetRcvQueue(r);
    ASSERT_EQ(ReLoadRcvQue(r), 0);
}

using Reload = NodeTest;

TEST_F(Reload, MessagesComeBackInStoreOrderAtTheFrontOfTheFiles) {
    InNode([] {
        const int r = kRcvDiskIdx;
        for (int i = 0; i < 5; ++i) ASSERT_EQ(PutRcv(r, "m" + std::to_string(i), std::string(400 * i, 'a' + i)), 0);
        // Two leave from the middle: their records and units become holes.
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        std::vector<int> ready;
        ASSERT_TRUE(DesList(q, Ready(r), ready));
        for (const int d : {ready[1], ready[3]}) ASSERT_EQ(EndRcving(r, d, -1, kEndDrop, 0), 0);

        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        const auto got = Messages(r, Ready(r));
        ASSERT_EQ(got.size(), 3u);
        for (size_t k = 0; k < got.size(); ++k) {
            const int i = static_cast<int>(k) * 2;
            EXPECT_EQ(got[k].first, "m" + std::to_string(i));
            EXPECT_EQ(got[k].second, std::string(400 * i, 'a' + i));
        }
        // Slots 0, 1, 2 and the first units (1 + 2 + 2) hold them now.
        EXPECT_EQ(Ready(r).Head, 0);
        EXPECT_EQ(Ready(r).Tail, 2);
        EXPECT_EQ(FreeRcvDes(r), 5 - 3);
        EXPECT_EQ(FreeRcvUnits(r), 10 - 5);
        EXPECT_EQ(fs::file_size(Rcv(r).MsgDesFile), 5u * kMsgDesSize);
        EXPECT_FALSE(fs::exists(BakPath(Rcv(r).MsgDesFile)));

        // The rebuilt queue works on: a put takes a free slot, a restart keeps all.
        ASSERT_EQ(PutRcv(r, "late", "x"), 0);
        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        EXPECT_EQ(Messages(r, Ready(r)).back().first, "late");
        EXPECT_EQ(FreeRcvDes(r), 1);
    });
}

// A new kernel's store count starts at 0: a message stored in the restart's
// second must still order behind the ones stored before it.
TEST_F(Reload, AMessageStoredAfterARestartStaysBehindTheOnesBeforeIt) {
    InNode([] {
        const int r = kRcvDiskIdx;
        const auto restart = [r] {
            ForgetRcvQueue(r);
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(r, q));
            q.q->LastStoreSec = q.q->StoreCount = 0;  // a new kernel's memory
            ASSERT_EQ(ReLoadRcvQue(r), 0);
        };
        ASSERT_EQ(PutRcv(r, "a", "1"), 0);
        ASSERT_EQ(PutRcv(r, "b", "2"), 0);
        restart();
        ASSERT_EQ(PutRcv(r, "c", "3"), 0);
        restart();
        std::string order;
        for (const auto& [name, data] : Messages(r, Ready(r))) order += name;
        EXPECT_EQ(order, "abc");
    });
}

TEST_F(Reload, MessageBeingReceivedResumes) {
    InNode([] {
        const int r = kRcvDiskIdx;
        // A buffer message of 3 blocks (1 unit each) of which 2 arrived.
        ZORMSG_INFO info = FromUp("partial", 2500);
        const int b = BeginRcving(r, 10, 20, &info, {});
        ASSERT_GE(b, 0);
        ASSERT_EQ(WriteMsgData(r, b, std::string(716 + 1024, 'p')), 0);
        // A file of 5000 bytes in blocks of 1 KiB, of which 2.5 KiB arrived.
        ZORMSG_INFO file = MakeInfo(kRcvDisk, "file", FILE_MSG);
        std::strcpy(file.SrcNode, "UP");
        file.LogFlag = 1;
        const std::string names = "\"/far/src.bin\" \"got.bin\"";
        file.MsgLen = static_cast<int32_t>(names.size());
        const int f = BeginRcving(r, 10, 21, &file, names);
        ASSERT_GE(f, 0);
        ASSERT_EQ(WriteMsgData(r, f, std::string(2560, 'f')), 0);
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        for (const int d : {b, f}) {
            q.des[d].Rcv.SndBlkSize = 1;
            q.des[d].MsgSize = d == f ? 5000 : 2500;
            ASSERT_EQ(WriteMsgToFile(QueDesFd(QueSide::Rcv, r), &q.des[d], d), 0);
        }

        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        std::vector<int> receiving;
        ASSERT_TRUE(DesList(q, Rcv(r).RcvMsgsLinkHandle, receiving));
        ASSERT_EQ(receiving.size(), 2u);
        const MsgDes& buffer = q.des[receiving[0]];
        EXPECT_EQ(buffer.Status, kMsgReceiving);
        EXPECT_EQ(buffer.Rcv.RcvSeq, 2);  // units 1 and 2 of 3 restored
        EXPECT_EQ(buffer.Rcv.WriteOffset, 0);
        const MsgDes& received = q.des[receiving[1]];
        EXPECT_EQ(received.Rcv.RcvSeq, 3);
        const int fd = MsgFileFd(QueSide::Rcv, r, receiving[1], received.FileFp);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2048);
    });
}

// A message whole in its request block, stopped at each step of its
// storing: with its units written but no descriptor it is not there (its
// sender, unanswered, sends it again); with its descriptor stored ready
// before the history names it, it comes back ready and whole.
TEST_F(Reload, AMessageWholeInItsRequestBlockIsThereOnceItsDescriptorIs) {
    InNode([] {
        const int r = kRcvDiskIdx;
        const int units = FreeRcvUnits(r);
        const std::string data(1500, 'w');  // two units
        ZORMSG_INFO info = FromUp("whole", static_cast<int>(data.size()));
        ASSERT_GE(BeginRcvingWithData(r, 10, 20, &info, data), 0);
        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        EXPECT_TRUE(Messages(r, Ready(r)).empty());
        EXPECT_EQ(Rcv(r).RcvMsgsLinkHandle.Num, 0);
        EXPECT_EQ(FreeRcvUnits(r), units);

        const int d = BeginRcvingWithData(r, 10, 21, &info, data);
        ASSERT_GE(d, 0);
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        MsgDes record = q.des[d];
        record.Status = kMsgReady;
        ASSERT_EQ(WriteMsgToFile(QueDesFd(QueSide::Rcv, r), &record, d), 0);
        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        const auto ready = Messages(r, Ready(r));
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_EQ(ready[0].second, data);
        EXPECT_EQ(Rcv(r).RcvMsgsLinkHandle.Num, 0);
    });
}

// A file received completely before the stop ends its reception at the
// start as the end of receiving does: ready, under its final name, whether
// the stop came before the end of receiving or between its rename and the
// change of the stored name.
TEST_F(Reload, ACompleteReceivedFileIsFinishedUnderItsFinalName) {
    for (const bool renamedBeforeStop : {false, true}) {
        SCOPED_TRACE(renamedBeforeStop ? "renamed before the stop" : "stopped before the end of receiving");
        InNode([&] {
            const int r = kRcvDiskIdx;
            ZORMSG_INFO file = MakeInfo(kRcvDisk, "file", FILE_MSG);
            std::strcpy(file.SrcNode, "UP");
            file.LogFlag = 1;
            const std::string names = "\"/far/src.bin\" \"whole.bin\"";
            file.MsgLen = static_cast<int32_t>(names.size());
            const int f = BeginRcving(r, 10, 30, &file, names);
            ASSERT_GE(f, 0);
            const std::string body(3000, 'w');
            ASSERT_EQ(WriteMsgData(r, f, body), 0);
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(r, q));
            q.des[f].Rcv.SndBlkSize = 1;
            q.des[f].MsgSize = static_cast<std::int64_t>(body.size());
            CloseMsgFile(QueSide::Rcv, r, f, q.des[f].FileFp);
            const std::string final = RcvFilePath(Env().RcvFilesDir, "whole.bin");
            if (renamedBeforeStop) {
                fs::rename(final + kRcvDiskSuffix, final);
                q.des[f].Status = kMsgReady;
            }
            ASSERT_EQ(WriteMsgToFile(QueDesFd(QueSide::Rcv, r), &q.des[f], f), 0);

            ForgetRcvQueue(r);
            ASSERT_EQ(ReLoadRcvQue(r), 0);
            std::vector<int> ready;
            ASSERT_TRUE(DesList(q, Rcv(r).ReadyMsgsLinkHandle, ready));
            ASSERT_EQ(ready.size(), 1u);
            char stored[kMaxFilePath + 64];
            ASSERT_EQ(GetFNameInUnitData(r, ready[0], stored, 1), 0);
            EXPECT_EQ(std::string(stored), final);
            EXPECT_EQ(zortest::ReadFile(final), body);
            EXPECT_FALSE(fs::exists(final + kRcvDiskSuffix));
            fs::remove(final);
            ASSERT_EQ(EndRcving(r, ready[0], -1, kEndDrop, 0), 0);
        });
    }
}

TEST_F(Reload, TransactionMessagesRejoinTheirTransactionAndEndAsItSays) {
    InNode([] {
        const int r = kRcvDiskIdx;
        ASSERT_EQ(PutRcv(r, "ready", "r"), 0);
        ASSERT_EQ(PutRcv(r, "tx-put", "p", 1, kTxFlagInTx), 0);
        // Slot 2 got "ready" inside its transaction.
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        const int got = Ready(r).Head;
        Trans_Info_Tbl& row = *TransRow(2);
        const int e = ClaimTransGet(row, r, q.desCount);
        ASSERT_EQ(MoveListNode(q.des, got, &q.q->ReadyMsgsLinkHandle, &row.Get[e].RcvMsgLinkHead), 0);
        q.des[got].TxId = 2;
        ASSERT_EQ(SetStatus(QueDesFd(QueSide::Rcv, r), &q.des[got], got, kMsgTxGet), 0);
        // Slot 3 deleted "kept" inside its transaction.
        ASSERT_EQ(PutRcv(r, "kept", "k"), 0);
        ASSERT_EQ(TxDelRcvMsg(r, Ready(r).Head, 3), 0);

        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        EXPECT_EQ(TransRow(1)->flag, 1);
        EXPECT_EQ(TransRow(2)->flag, 1);
        EXPECT_EQ(TransRow(3)->flag, 1);
        EXPECT_EQ(Ready(r).Num, 0);
        ASSERT_EQ(TransEnd(1, kTransOpCommit), 0);    // the put is committed
        ASSERT_EQ(TransEnd(2, kTransOpRollback), 0);  // the get rolled back
        ASSERT_EQ(TransEnd(3, kTransOpRollback), 0);  // the delete rolled back, still no get counted
        std::vector<std::string> names;
        for (const auto& [name, data] : Messages(r, Ready(r))) names.push_back(name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"kept", "ready", "tx-put"}));
        ASSERT_TRUE(GetRcvQueue(r, q));
        for (int d = Ready(r).Head; d >= 0; d = q.des[d].Next)
            EXPECT_EQ(q.des[d].RollbackNum, std::strcmp(q.des[d].MsgName, "ready") == 0 ? 1 : 0) << q.des[d].MsgName;
    });
}

TEST_F(Reload, RefusedStartsKeepTheFiles) {
    InNode([] {
        const int r = kRcvDiskIdx;
        ASSERT_EQ(PutRcv(r, "one", "1"), 0);
        ASSERT_EQ(PutRcv(r, "two", "2"), 0);
        const std::string desPath = Rcv(r).MsgDesFile, dataPath = Rcv(r).DataFile;
        CloseAllQueFiles();

        // A Buff queue whose descriptor file holds messages.
        fs::copy_file(desPath, Rcv(kRcvBuffIdx).MsgDesFile, fs::copy_options::overwrite_existing);
        EXPECT_EQ(ReLoadRcvQue(kRcvBuffIdx), -1);
        EXPECT_NE(SysLogText().find("unmatched LogFlag in [" + std::string(Rcv(kRcvBuffIdx).MsgDesFile) + "]"),
                  std::string::npos);

        // More messages than the queue's 5 records: the file keeps all six.
        {
            const std::string des = zortest::ReadFile(desPath);
            std::ofstream out(desPath, std::ios::binary | std::ios::app);
            for (int k = 0; k < 4; ++k) out.write(des.data(), kMsgDesSize);  // record 0 again
        }
        const std::string desBefore = zortest::ReadFile(desPath), dataBefore = zortest::ReadFile(dataPath);
        ForgetRcvQueue(r);
        EXPECT_EQ(ReLoadRcvQue(r), -1);
        EXPECT_NE(SysLogText().find("queue [RQD] holds 6 messages in 6 units, more than its QueRecordNum 5"),
                  std::string::npos);
        EXPECT_EQ(zortest::ReadFile(desPath), desBefore);
        EXPECT_EQ(zortest::ReadFile(dataPath), dataBefore);
        EXPECT_EQ(FreeRcvDes(r), 5);
    });
}

TEST_F(Reload, RebuildReplacesTheFilesOnlyWhenComplete) {
    InNode([] {
        const int r = kRcvDiskIdx;
        ASSERT_EQ(PutRcv(r, "one", std::string(2000, '1')), 0);
        const std::string desPath = Rcv(r).MsgDesFile, dataPath = Rcv(r).DataFile;
        CloseAllQueFiles();
        const std::string desBefore = zortest::ReadFile(desPath), dataBefore = zortest::ReadFile(dataPath);

        // The descriptor copy cannot be made: the old files stay, no copy is left.
        fs::create_directory(BakPath(desPath));
        ForgetRcvQueue(r);
        EXPECT_EQ(ReLoadRcvQue(r), -1);
        EXPECT_EQ(zortest::ReadFile(desPath), desBefore);
        EXPECT_EQ(zortest::ReadFile(dataPath), dataBefore);
        EXPECT_FALSE(fs::exists(BakPath(dataPath)));
        fs::remove(BakPath(desPath));

        // A start that died between its two renames left the descriptor copy:
        // it is put in place first.
        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        CloseAllQueFiles();
        fs::copy_file(desPath, BakPath(desPath));
        std::ofstream(desPath, std::ios::binary | std::ios::trunc).write(std::string(5 * kMsgDesSize, '\0').data(),
                                                                         5 * kMsgDesSize);
        ForgetRcvQueue(r);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        const auto got = Messages(r, Ready(r));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second, std::string(2000, '1'));
        EXPECT_FALSE(fs::exists(BakPath(desPath)));
    });
}

int PutSnd(const std::string& data, int txFlag = 0, int slot = 1) {
    ZORMSG_INFO info = MakeInfo(kSndDisk, "outgoing");
    info.Priority = 0;
    APP_QUE put = MakePut(info, data, slot, txFlag);
    const int rc = SndMsgToSndQue(kSndDiskIdx, &put, &info);
    if (rc != 0) ReleaseSndBufChain(put);
    return rc;
}

TEST_F(Reload, SendQueueMessagesWaitAgainAndAFailedWriteGivesBackWhatItTook) {
    InNode([] {
        const int s = kSndDiskIdx;
        ASSERT_EQ(PutSnd("first"), 0);
        ASSERT_EQ(PutSnd("in tx", kTxFlagInTx), 0);
        ForgetSndQueue(s);
        ASSERT_EQ(ReLoadSndQue(s), 0);
        SndQueue q;
        ASSERT_TRUE(GetSndQueue(s, q));
        EXPECT_EQ(q.q->MsgNum, 1);
        EXPECT_EQ(q.prio[0].WaitingMsgs.Num, 1);
        EXPECT_EQ(TransRow(1)->flag, 1);

        // A full file system (a file that is /dev/full) or a file gone: every
        // put fails, every count stays as it was, and the queue works on once
        // the file is back.
        struct Injection {
            std::string path;
            bool full;
        };
        const std::vector<Injection> injections{
            {q.q->DataFile, true}, {q.q->MsgDesFile, true}, {q.q->MsgDesFile, false}};
        for (const Injection& inject : injections) {
            CloseAllQueFiles();
            fs::rename(inject.path, inject.path + ".real");
            if (inject.full) fs::create_symlink("/dev/full", inject.path);
            const int freeDes = LinkHeadGetNum(&q.q->FreeMsgLinkHead);
            const int freeUnits = LinkHeadGetNum(&q.q->FreeFileIdxLinkHead);
            const int freeBuf = FreeSndBuf();
            for (int k = 0; k < 6; ++k) EXPECT_EQ(PutSnd(std::string(1500, 'x')), -1) << inject.path;
            EXPECT_EQ(LinkHeadGetNum(&q.q->FreeMsgLinkHead), freeDes) << inject.path;
            EXPECT_EQ(LinkHeadGetNum(&q.q->FreeFileIdxLinkHead), freeUnits) << inject.path;
            EXPECT_EQ(FreeSndBuf(), freeBuf);

            CloseAllQueFiles();
            fs::remove(inject.path);
            fs::rename(inject.path + ".real", inject.path);
        }
        EXPECT_EQ(PutSnd("after"), 0);
        EXPECT_EQ(q.q->MsgNum, 2);
    });
}

// A message the kernel was sending when it stopped is read again from its
// start by the next kernel: the read position and file handle stored with
// it were the old kernel's.
TEST_F(Reload, MessagesBeingSentAreReadFromTheirStartAgain) {
    InNode([] {
        const int s = kSndDiskIdx;
        ASSERT_EQ(PutSnd(std::string(1500, 'a')), 0);
        ASSERT_EQ(PutSnd(std::string(1500, 'b')), 0);
        const std::string source = Env().SndFilesDir + "/f.dat";
        zortest::WriteFile(source, std::string(3000, 'f'));
        ZORMSG_INFO info = MakeInfo(kSndDisk, "file", FILE_MSG);
        const std::string names = "\"" + source + "\" \"f.dat\"";
        APP_QUE put = MakePut(info, names, 1, 0);
        ASSERT_EQ(SndMsgToSndQue(s, &put, &info), 0);
        SndQueue q;
        // The queue's messages of one status, in store order.
        const auto withStatus = [&](std::int32_t status) {
            std::vector<int> out;
            for (int d = 0; d < q.desCount; ++d)
                if (q.des[d].Status == status) out.push_back(d);
            return out;
        };
        ASSERT_TRUE(GetSndQueue(s, q));
        std::vector<int> order = withStatus(kMsgWaiting);
        ASSERT_EQ(order.size(), 3u);

        // The second buffer message and the file message are halfway sent;
        // the first was begun, but no block of it left.
        ASSERT_EQ(BeginSending(s, 0, order[0]), 0);
        std::vector<char> buffer(2 * 1024);
        std::string firstBlock[2];
        for (int k = 0; k < 2; ++k) {
            const int d = order[static_cast<size_t>(k + 1)];
            ASSERT_EQ(BeginSending(s, 0, d), 0);
            // Its first block's request pair stores it as being sent.
            ASSERT_EQ(SetStatus(QueDesFd(QueSide::Snd, s), &q.des[d], d, kMsgSending), 0);
            const int n = ReadMsgData(s, d, buffer, 1);
            ASSERT_GT(n, 0);
            firstBlock[k].assign(buffer.data(), static_cast<size_t>(n));
            ASSERT_GT(ReadMsgData(s, d, buffer, 1), 0);
        }
        ForgetSndQueue(s);
        ASSERT_EQ(ReLoadSndQue(s), 0);
        ASSERT_TRUE(GetSndQueue(s, q));
        order = withStatus(kMsgSending);
        ASSERT_EQ(order.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const int d = order[static_cast<size_t>(k)];
            ASSERT_EQ(ResumeSending(s, d), 0);
            const int n = ReadMsgData(s, d, buffer, 1);
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), firstBlock[k]) << "message " << k;
        }
        EXPECT_EQ(q.des[order[1]].MsgSize, 3000);
        // A message of which nothing left waits again.
        order = withStatus(kMsgWaiting);
        ASSERT_EQ(order.size(), 1u);
        EXPECT_EQ(ResumeSending(s, order[0]), -1);
    });
}

// Every message of a send queue in store order, read as the line would send
// it: its first byte and its length ("a1500"), or "unreadable".
std::vector<std::string> SentData(int s) {
    SndQueue q;
    if (!GetSndQueue(s, q)) return {};
    std::vector<std::pair<std::pair<int32_t, int32_t>, int>> stored;
    for (int d = 0; d < q.desCount; ++d)
        if (q.des[d].Status != kMsgFree) stored.push_back({{q.des[d].BegTime, q.des[d].BegSeq}, d});
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> out;
    std::vector<char> buffer(4 * 1024);
    for (const auto& [stamp, d] : stored) {
        const int started = q.des[d].Status == kMsgWaiting ? BeginSending(s, q.des[d].prior, d) : ResumeSending(s, d);
        std::string all;
        for (int n; started == 0 && (n = ReadMsgData(s, d, buffer, 4)) > 0;) all.append(buffer.data(), static_cast<size_t>(n));
        const std::string data = all.size() > kZorMsgInfoSize ? all.substr(kZorMsgInfoSize) : "";
        const bool even = !data.empty() && data.find_first_not_of(data[0]) == std::string::npos;
        out.push_back(even ? data[0] + std::to_string(data.size()) : "unreadable");
    }
    return out;
}

// Whether a reload kept damaged files beside the queue's; they are removed,
// so that each reload is judged on its own.
bool DamagedFilesKept(const std::string& desPath) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(desPath).parent_path()))
        if (entry.path().filename().string().find(".damaged.") != std::string::npos) kept.push_back(entry.path());
    for (const fs::path& path : kept) fs::remove(path);
    return !kept.empty();
}

// A kernel stopped anywhere inside the end of an acknowledged message finds
// that message whole (it is sent again; the receiver's history answers it as
// received) or gone, never damaged: the files are mixed as a stop between
// the two files' writes would leave them, in either order. Units it gave
// back are written whole by the next message that takes them.
TEST_F(Reload, AnAcknowledgedMessageIsWholeOrGoneAfterAStopInItsEnd) {
    InNode([] {
        const int s = kSndDiskIdx;
        SndQueue q;
        ASSERT_TRUE(GetSndQueue(s, q));
        const std::string desPath = q.q->MsgDesFile, dataPath = q.q->DataFile;
        const auto restart = [&](const std::string& des, const std::string& data) {
            ForgetSndQueue(s);
            zortest::WriteFile(desPath, des);
            zortest::WriteFile(dataPath, data);
            ASSERT_EQ(ReLoadSndQue(s), 0);
            ASSERT_TRUE(GetSndQueue(s, q));
        };
        ASSERT_EQ(PutSnd(std::string(1500, 'a')), 0);
        ASSERT_EQ(PutSnd(std::string(2500, 'b')), 0);
        const int d = GetFirstWaitingMsg(s, 0);
        ASSERT_EQ(BeginSending(s, 0, d), 0);
        ASSERT_EQ(SetStatus(QueDesFd(QueSide::Snd, s), &q.des[d], d, kMsgSending), 0);
        const std::string desBefore = zortest::ReadFile(desPath), dataBefore = zortest::ReadFile(dataPath);
        ASSERT_EQ(EndSending(s, 0, d, kSndDelivered, 0), 0);
        const std::string desAfter = zortest::ReadFile(desPath), dataAfter = zortest::ReadFile(dataPath);
        EXPECT_EQ(dataAfter, dataBefore) << "the descriptor is its only write";

        struct Stop {
            const char* at;
            const std::string& des;
            const std::string& data;
            std::vector<std::string> found;
            int units;  // the units they hold
        };
        const std::vector<Stop> stops{
            {"before its end", desBefore, dataBefore, {"a1500", "b2500"}, 5},
            {"descriptor stored, units given back", desBefore, dataAfter, {"a1500", "b2500"}, 5},
            {"descriptor freed, units still held", desAfter, dataBefore, {"b2500"}, 3},
            {"after its end", desAfter, dataAfter, {"b2500"}, 3},
        };
        for (const Stop& stop : stops) {
            restart(stop.des, stop.data);
            EXPECT_EQ(SentData(s), stop.found) << stop.at;
            EXPECT_FALSE(DamagedFilesKept(desPath)) << stop.at;
            EXPECT_EQ(LinkHeadGetNum(&q.q->FreeFileIdxLinkHead), q.unitCount - stop.units) << stop.at;
        }

        // The freed units are taken again by the next message.
        restart(desBefore, dataBefore);
        const int again = q.prio[0].SndingMsgs.Head;  // the acknowledged one, sent again
        ASSERT_EQ(ResumeSending(s, again), 0);
        ASSERT_EQ(EndSending(s, 0, again, kSndDelivered, 0), 0);
        ASSERT_EQ(PutSnd(std::string(1200, 'c')), 0);
        restart(zortest::ReadFile(desPath), zortest::ReadFile(dataPath));
        EXPECT_EQ(SentData(s), (std::vector<std::string>{"b2500", "c1200"}));
        EXPECT_FALSE(DamagedFilesKept(desPath));
    });
}

// Gets a ready message of a receive queue by name and ends the get: its
// data, or "" when there was none.
std::string GetRcv(int r, const char* name) {
    ZORMSG_INFO criteria{};
    std::strcpy(criteria.MsgName, name);
    APP_QUE get = MakeGet(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, criteria, 0);
    const int d = RcvMsgFromRcvQue(r, &get, nullptr, nullptr, nullptr, 0);
    if (d < 0) return "";
    const int32_t begTime = get.BegRcvTime;
    EXPECT_EQ(EndGetMsg(r, d, 0, &get, 0), 0);
    const std::string data = ReadAnswer(get);
    EXPECT_EQ(TakeHandedOut(r, d, get.RgsLoc, begTime), 0);  // as its reader tells the kernel
    return data;
}

// A kernel stopped anywhere inside the end of a message that leaves the
// queue (got, or deleted) finds it whole (it is got again) or gone, never
// damaged: the freed descriptor is the end's only write, and the units it
// gave back keep their bytes.
void LeaveAndRestartAnywhere(bool deleted) {
    const int r = kRcvDiskIdx;
    RcvQueue q;
    ASSERT_TRUE(GetRcvQueue(r, q));
    const std::string desPath = q.q->MsgDesFile, dataPath = q.q->DataFile;
    const std::string a(1500, 'a'), b(2500, 'b');
    ASSERT_EQ(PutRcv(r, "a", a), 0);
    ASSERT_EQ(PutRcv(r, "b", b), 0);
    const std::string desBefore = zortest::ReadFile(desPath), dataBefore = zortest::ReadFile(dataPath);
    if (deleted)
        ASSERT_EQ(EndRcving(r, Ready(r).Head, -1, kEndDrop, 0), 0);
    else
        ASSERT_EQ(GetRcv(r, "a"), a);
    const std::string desAfter = zortest::ReadFile(desPath), dataAfter = zortest::ReadFile(dataPath);
    EXPECT_NE(desAfter, desBefore);
    EXPECT_EQ(dataAfter, dataBefore) << "the descriptor is its only write";

    struct Stop {
        const char* at;
        const std::string& des;
        std::vector<std::pair<std::string, std::string>> found;
        int units;  // the units they hold
    };
    const std::vector<Stop> stops{
        {"after its end", desAfter, {{"b", b}}, 3},
        {"before its end", desBefore, {{"a", a}, {"b", b}}, 5},
    };
    for (const Stop& stop : stops) {
        ForgetRcvQueue(r);
        zortest::WriteFile(desPath, stop.des);
        zortest::WriteFile(dataPath, dataAfter);
        ASSERT_EQ(ReLoadRcvQue(r), 0);
        EXPECT_EQ(Messages(r, Ready(r)), stop.found) << stop.at;
        EXPECT_FALSE(DamagedFilesKept(desPath)) << stop.at;
        EXPECT_EQ(FreeRcvUnits(r), q.unitCount - stop.units) << stop.at;
    }
    // Got again after the stop before its end, it is gone at the next stop.
    ASSERT_EQ(GetRcv(r, "a"), a);
    ForgetRcvQueue(r);
    ASSERT_EQ(ReLoadRcvQue(r), 0);
    EXPECT_EQ(Messages(r, Ready(r)), (std::vector<std::pair<std::string, std::string>>{{"b", b}}));
    EXPECT_FALSE(DamagedFilesKept(desPath));
}

TEST_F(Reload, AGotMessageIsWholeOrGoneAfterAStopInItsEnd) {
    InNode([] { LeaveAndRestartAnywhere(false); });
}

TEST_F(Reload, ADeletedMessageIsWholeOrGoneAfterAStopInItsEnd) {
    InNode([] { LeaveAndRestartAnywhere(true); });
}

// Units a get gave back still hold the old message's bytes. A message that
// takes them and is received only in part comes back after a stop with the
// blocks that came and nothing of the old message: its units are written
// empty when it begins.
TEST_F(Reload, AMessageReceivedIntoUnitsAGetGaveBackResumesAfterWhatCame) {
    InNode([] {
        const int r = kRcvDiskIdx;
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        ASSERT_EQ(PutRcv(r, "old", std::string(2700, 'o')), 0);  // three units
        const int old = q.q->ReadyMsgsLinkHandle.Head;
        std::vector<int> oldUnits;
        ASSERT_TRUE(MsgUnitList(q, q.des[old], oldUnits));
        ASSERT_EQ(GetRcv(r, "old"), std::string(2700, 'o'));
        DataUnit kept;
        ASSERT_EQ(ReadAt(QueDataFd(QueSide::Rcv, r), &kept, sizeof kept, int64_t{oldUnits[1]} * kDataUnitSize), 0);
        EXPECT_EQ(kept.Len, kUnitDataSize);

        ZORMSG_INFO info = FromUp("partial", 2500);  // three blocks of one unit
        const int d = BeginRcving(r, 10, 20, &info, {});
        ASSERT_GE(d, 0);
        std::vector<int> units;
        ASSERT_TRUE(MsgUnitList(q, q.des[d], units));
        EXPECT_EQ(units, oldUnits) << "the fixture needs the old message's units";
        ASSERT_EQ(WriteMsgData(r, d, std::string(716, 'p')), 0);  // the first block only
        StopWhileReceiving(r, d, 2500);
        const auto receiving = Messages(r, Rcv(r).RcvMsgsLinkHandle);
        ASSERT_EQ(receiving.size(), 1u);
        EXPECT_EQ(receiving[0].second, std::string(716, 'p'));
        const int back = Rcv(r).RcvMsgsLinkHandle.Head;
        EXPECT_EQ(q.des[back].Rcv.RcvSeq, 1);
        EXPECT_FALSE(DamagedFilesKept(q.q->MsgDesFile));
        EXPECT_EQ(Rcv(r).ReadyMsgsLinkHandle.Num, 0);
    });
}

// A message's last block, which ends inside a unit, goes out with that
// unit's head in one write, the rest of the unit zeroed: the old message's
// bytes are gone from it, and a stop right after the write finds the
// message complete and exact.
TEST_F(Reload, ALastBlockEndingInsideAUnitIsWholeAfterAStop) {
    InNode([] {
        const int r = kRcvDiskIdx;
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        ASSERT_EQ(PutRcv(r, "old", std::string(2700, 'o')), 0);  // three units
        ASSERT_EQ(GetRcv(r, "old"), std::string(2700, 'o'));

        ZORMSG_INFO info = FromUp("partial", 2500);  // three blocks of one unit
        const int d = BeginRcving(r, 10, 20, &info, {});
        ASSERT_GE(d, 0);
        std::vector<int> units;
        ASSERT_TRUE(MsgUnitList(q, q.des[d], units));
        ASSERT_EQ(units.size(), 3u);
        const std::string data = std::string(716, 'p') + std::string(1024, 'q') + std::string(760, 'r');
        for (const auto& [from, size] : {std::pair{0, 716}, std::pair{716, 1024}, std::pair{1740, 760}})
            ASSERT_EQ(WriteMsgData(r, d, std::string_view(data).substr(from, size)), 0) << from;
        DataUnit last;
        ASSERT_EQ(ReadAt(QueDataFd(QueSide::Rcv, r), &last, sizeof last, int64_t{units[2]} * kDataUnitSize), 0);
        EXPECT_EQ(last.Len, 760);
        EXPECT_EQ(std::string(last.data, 760), std::string(760, 'r'));
        EXPECT_EQ(std::string(last.data + 760, kUnitDataSize - 760), std::string(kUnitDataSize - 760, '\0'));
        StopWhileReceiving(r, d, 2500);
        EXPECT_EQ(Rcv(r).RcvMsgsLinkHandle.Num, 0);
        EXPECT_EQ(GetRcv(r, "partial"), data);
        EXPECT_FALSE(DamagedFilesKept(q.q->MsgDesFile));
    });
}

// A request block served with the blocks that followed it in one pass
// stores all their data with the new message's units: a stop before the
// next block resumes after the last of them, and the rest completes the
// message exactly.
TEST_F(Reload, ARequestStoredWithTheBlocksAfterItResumesAfterThemAfterAStop) {
    InNode([] {
        const int r = kRcvDiskIdx;
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        ZORMSG_INFO info = FromUp("taken", 3500);  // four blocks of one unit
        const std::string data = std::string(716, 'p') + std::string(1024, 'q') + std::string(1024, 'r') +
                                 std::string(736, 's');
        const int d = BeginRcvingWithData(r, 10, 20, &info, std::string_view(data).substr(0, 716 + 2048));
        ASSERT_GE(d, 0);
        StopWhileReceiving(r, d, 3500);
        const auto receiving = Messages(r, Rcv(r).RcvMsgsLinkHandle);
        ASSERT_EQ(receiving.size(), 1u);
        EXPECT_EQ(receiving[0].second, data.substr(0, 716 + 2048));
        const int back = Rcv(r).RcvMsgsLinkHandle.Head;
        EXPECT_EQ(q.des[back].Rcv.RcvSeq, 3);
        ASSERT_EQ(WriteMsgData(r, back, std::string_view(data).substr(716 + 2048)), 0);
        ASSERT_EQ(EndRcving(r, back, -1, kEndReady, 0), 0);
        EXPECT_EQ(GetRcv(r, "taken"), data);
        EXPECT_FALSE(DamagedFilesKept(q.q->MsgDesFile));
    });
}

// A delivered file message whose descriptor cannot be freed keeps its file
// and its units, and the restart finds it whole; once ended, its file goes.
TEST_F(Reload, AnEndWhoseDescriptorStaysStoredKeepsTheFileAndTheUnits) {
    InNode([] {
        const int s = kSndDiskIdx;
        const std::string source = Env().SndFilesDir + "/moved.dat";
        zortest::WriteFile(source, std::string(3000, 'f'));
        ZORMSG_INFO info = MakeInfo(kSndDisk, "file", FILE_MSG);
        info.RemoveFileFlag = 1;
        APP_QUE put = MakePut(info, "\"" + source + "\" \"moved.dat\"", 1, 0);
        ASSERT_EQ(SndMsgToSndQue(s, &put, &info), 0);
        SndQueue q;
        ASSERT_TRUE(GetSndQueue(s, q));
        const std::string desPath = q.q->MsgDesFile;
        int d = GetFirstWaitingMsg(s, 0);
        ASSERT_EQ(BeginSending(s, 0, d), 0);
        ASSERT_EQ(SetStatus(QueDesFd(QueSide::Snd, s), &q.des[d], d, kMsgSending), 0);
        const int freeUnits = LinkHeadGetNum(&q.q->FreeFileIdxLinkHead);

        CloseAllQueFiles();
        fs::rename(desPath, desPath + ".real");
        fs::create_symlink("/dev/full", desPath);
        EXPECT_EQ(EndSending(s, 0, d, kSndDelivered, 0), -1);
        EXPECT_TRUE(fs::exists(source));
        EXPECT_EQ(LinkHeadGetNum(&q.q->FreeFileIdxLinkHead), freeUnits);
        CloseAllQueFiles();
        fs::remove(desPath);
        fs::rename(desPath + ".real", desPath);

        ForgetSndQueue(s);
        ASSERT_EQ(ReLoadSndQue(s), 0);
        EXPECT_FALSE(DamagedFilesKept(desPath));
        d = q.prio[0].SndingMsgs.Head;
        ASSERT_GE(d, 0);
        ASSERT_EQ(ResumeSending(s, d), 0);
        EXPECT_EQ(q.des[d].MsgSize, 3000);
        ASSERT_EQ(EndSending(s, 0, d, kSndDelivered, 0), 0);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(q.q->MsgNum, 0);
    });
}

// A message put right after a restart, in the same second as the last one
// put before it, still comes back behind it at the next restart.
TEST_F(Reload, APutAfterARestartStaysBehindTheMessagesBeforeIt) {
    InNode([] {
        const int s = kSndDiskIdx;
        SndQueue q;
        ASSERT_TRUE(GetSndQueue(s, q));
        const auto restart = [&] {
            ForgetSndQueue(s);
            q.q->LastStoreSec = q.q->StoreCount = 0;   // a new kernel's memory
            ASSERT_EQ(ReLoadSndQue(s), 0);
        };
        // Told apart by their sizes.
        ASSERT_EQ(PutSnd("1"), 0);
        ASSERT_EQ(PutSnd("22"), 0);
        restart();
        ASSERT_EQ(PutSnd("333"), 0);
        restart();
        std::string order;
        for (int d = q.prio[0].WaitingMsgs.Head, n = 0; d >= 0 && n < q.desCount; d = q.des[d].Next, ++n)
            order += std::to_string(q.des[d].MsgSize);
        EXPECT_EQ(order, "123");
    });
}

// A line that logs in again, in either direction, starts its block counts
// and its send turn afresh, even in the middle of a turn.
TEST_F(Reload, LineHooksResetTheSendTurnAfterALogin) {
    InNode([] {
        SIP* lines = reinterpret_cast<SIP*>(View().Krnl.SIP);
        const int count = View().Krnl.Head->LineNum;
        ASSERT_GT(count, 0);
        lines[0].SipHook[static_cast<int>(SipHookSlot::BeforeSndBeat)] = 7;  // a stale handle
        lines[0].HookArg = 9;
        InitSipHooks();
        for (int i = 0; i < count; ++i) {
            for (int slot = 0; slot < kSipHookSlots; ++slot) {
                const bool reset = slot == static_cast<int>(SipHookSlot::AfterRegSuc) ||
                                   slot == static_cast<int>(SipHookSlot::AfterHandleReg);
                EXPECT_EQ(lines[i].SipHook[slot], reset ? kSipHookResetForTrans : kSipHookNone) << i << " " << slot;
            }
            EXPECT_EQ(lines[i].HookArg, 0u);
        }
        for (const SipHookSlot slot : {SipHookSlot::AfterRegSuc, SipHookSlot::AfterHandleReg}) {
            SIP& line = lines[count - 1];
            line.CurSndWinIdx = 3;
            line.RoutedOccupyingSndWinIdx = 1;
            line.BlockNumSent = 5;
            line.BlockNumRcved = 6;
            EXPECT_EQ(CallSipHook(count - 1, slot), 0);
            EXPECT_EQ(line.CurSndWinIdx, -2);
            EXPECT_EQ(line.RoutedOccupyingSndWinIdx, -2);
            EXPECT_EQ(line.BlockNumSent, 0);
            EXPECT_EQ(line.BlockNumRcved, 0);
        }
        EXPECT_EQ(CallSipHook(0, SipHookSlot::BeforeSndBeat), 0);  // no hook there
    });
}

}  // namespace
}  // namespace kerneltest
