// Storing local puts into receive queues: Buff and Disk storage with their
// descriptor and data file bytes, the refusals, and the store that serves a
// waiting getter at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/msgdes.h"
#include "node/prgtbl.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace kerneltest {
namespace {

// Stores local messages and checks what is left in shared memory, in the queue files and in the
// free counts. A put's data comes from a SndBuf chain, or straight from memory for the broker, and
// goes into the queue's 1024-byte units behind a 308-byte header. A get leaves the message ready;
// EndGetMsg marks it handed out, and only reading it with ReadAnswerTaken frees its descriptor and
// units. Refused puts must leave all counts as they were. Descriptor and unit indexes count within
// one queue.
MsgDes& RcvDes(int r, int i) { return View().Msg.RcvMsgDes[View().Msg.RcvQTbl[r].MsgDesPtr + i]; }

// Record i of a queue file, read through a descriptor of the test's own.
template <class Record>
Record ReadRecord(const char* path, int i) {
    Record record{};
    const int fd = open(path, O_RDONLY);
    EXPECT_GE(fd, 0);
    // The index is widened before the multiplication, so the file offset is computed in 64 bits.
    // ReadAt returns 0 when it succeeds, and a record cut short must not pass.
    EXPECT_EQ(ReadAt(fd, &record, sizeof record, static_cast<int64_t>(i) * sizeof(Record)), 0);
    close(fd);
    return record;
}
// Each queue has its own files, so the index is used as it stands, without the MsgDesPtr that the
// shared table needs.
MsgDes ReadDesRecord(int r, int i) { return ReadRecord<MsgDes>(View().Msg.RcvQTbl[r].MsgDesFile, i); }
DataUnit ReadDataUnit(int r, int unit) { return ReadRecord<DataUnit>(View().Msg.RcvQTbl[r].DataFile, unit); }

// A message of n bytes whose bytes tell their position.
std::string Pattern(size_t n) {
    std::string text(n, '\0');
    // The letters repeat every 26 bytes, so a shift by one unit moves them by 10 (1024 % 26) and
    // becomes visible.
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

using RcvqStore = NodeTest;

TEST_F(RcvqStore, BuffStoreCopiesTheChainAndGetHandsItBack) {
    InNode([] {
        const int sndBufBefore = FreeSndBuf();
        const int unitsBefore = FreeRcvUnits(kRcvBuffIdx);
        const std::string data = Pattern(1500);  // two units
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "order-1");
        APP_QUE put = MakePut(info, data);
        // The null pointer and zero length say that the data is in the put's chain. 1500 + 308 =
        // 1808 bytes, which fill one unit and part of a second.
        ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put, &info, nullptr, 0, 0), 0);

        // The chain went back to SndBuf; the message holds two queue units.
        EXPECT_EQ(FreeSndBuf(), sndBufBefore);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), unitsBefore - 2);
        ASSERT_EQ(ReadyCount(kRcvBuffIdx), 1);
        const int d = View().Msg.RcvQTbl[kRcvBuffIdx].ReadyMsgsLinkHandle.Head;
        // This refers to the descriptor in shared memory, not to a copy, so the later status
        // checks see what EndGetMsg has changed.
        const MsgDes& des = RcvDes(kRcvBuffIdx, d);
        EXPECT_EQ(des.Status, kMsgReady);
        EXPECT_EQ(des.udtype, 5);
        EXPECT_EQ(des.Log, 0);
        // -1 marks a message that belongs to no transaction.
        EXPECT_EQ(des.TxId, -1);
        EXPECT_EQ(des.MsgReqTime, 1);
        EXPECT_EQ(des.Rcv.SndBlkSize, 1);
        EXPECT_STREQ(des.MsgName, "order-1");
        EXPECT_EQ(std::memcmp(&des.MsgId, &info.MsgId, sizeof info.MsgId), 0);

        APP_QUE get = MakeGet(kRcvBuff, ZORMSG_INFO{}, 0);
        ZORMSG_INFO out{};
        const int got = RcvMsgFromRcvQue(kRcvBuffIdx, &get, &out, nullptr, nullptr, 0);
        ASSERT_EQ(got, d);
        EXPECT_EQ(get.BegRcvTime, des.BegTime);
        // The header travels with the data, so the answer needs two buffers just as the message
        // needs two units.
        EXPECT_EQ(get.bufNum, 2);
        EXPECT_EQ(out.LogFlag, 0);
        // Until the get ends the message stays ready.
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        ASSERT_EQ(EndGetMsg(kRcvBuffIdx, got, 0, &get, 0), 0);
        // Handed out: no longer ready, but its descriptor and units stay
        // taken until its reader takes it.
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);
        EXPECT_EQ(des.Status, kMsgHandedOut);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), unitsBefore - 2);
        // This call both returns the data and tells the queue that it was taken, after which the
        // unit count is back at its start.
        EXPECT_EQ(ReadAnswerTaken(kRcvBuffIdx, got, get), data);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), unitsBefore);
        EXPECT_EQ(FreeSndBuf(), sndBufBefore);
    });
}

TEST_F(RcvqStore, DiskStoreWritesDescriptorAndDataFiles) {
    InNode([] {
        const std::string data = Pattern(800);  // 308 + 800: two units, the second 84 bytes
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "disk-1");
        APP_QUE put = MakePut(info, data);
        ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), 0);
        const int d = View().Msg.RcvQTbl[kRcvDiskIdx].ReadyMsgsLinkHandle.Head;
        const MsgDes& des = RcvDes(kRcvDiskIdx, d);
        EXPECT_EQ(des.Log, 1);

        // Read from the file and not from shared memory, so the checks below cover what would be
        // there after the memory is gone.
        const MsgDes record = ReadDesRecord(kRcvDiskIdx, d);
        EXPECT_EQ(record.Status, kMsgReady);
        // The checksum is computed again over the record as it was read, so it must have been
        // written after the last change to the other fields.
        EXPECT_EQ(record.ChkSum, MsgDesChkSum(&record));
        EXPECT_TRUE(MsgDesValid(&record));
        EXPECT_STREQ(record.MsgName, "disk-1");

        const int first = des.UnitsLinkHandle.Head;
        const DataUnit unit0 = ReadDataUnit(kRcvDiskIdx, first);
        ZORMSG_INFO stored;
        // The message header is the first part of the first unit's data. It is copied out because
        // the byte array need not be aligned for the structure.
        std::memcpy(&stored, unit0.data, sizeof stored);
        EXPECT_EQ(stored.LogFlag, 1);  // the queue's save mode
        // Len counts the header too: 308 + 716 fill the unit. The second unit has no header and
        // holds only the remaining 84 bytes.
        EXPECT_EQ(unit0.Len, 1024);
        EXPECT_EQ(std::string(unit0.data + 308, 716), data.substr(0, 716));
        const DataUnit unit1 = ReadDataUnit(kRcvDiskIdx, unit0.Next);
        EXPECT_EQ(unit1.Len, 800 - 716);
        // The units are linked both ways, and the file has to hold both links.
        EXPECT_EQ(unit1.Prev, first);
        EXPECT_EQ(std::string(unit1.data, 84), data.substr(716));

        APP_QUE get = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0);
        const int got = RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0);
        ASSERT_EQ(got, d);
        ASSERT_EQ(EndGetMsg(kRcvDiskIdx, got, 0, &get, 0), 0);
        // Handed out, the record says so until its reader takes it.
        const MsgDes handedOut = ReadDesRecord(kRcvDiskIdx, d);
        EXPECT_EQ(handedOut.Status, kMsgHandedOut);
        // The changed status needs a new checksum as well; a record with the old one would no
        // longer be valid.
        EXPECT_TRUE(MsgDesValid(&handedOut));
        EXPECT_EQ(ReadAnswerTaken(kRcvDiskIdx, got, get), data);
        // The record is free again; the units keep their bytes, as the next
        // message to take them writes them whole.
        const MsgDes freed = ReadDesRecord(kRcvDiskIdx, d);
        EXPECT_EQ(freed.Status, 0);
        EXPECT_FALSE(MsgDesValid(&freed));
        const DataUnit kept = ReadDataUnit(kRcvDiskIdx, first);
        // Compares the whole record, links and length included: freeing a message rewrites its
        // descriptor but not its units.
        EXPECT_EQ(std::memcmp(&kept, &unit0, sizeof kept), 0);
    });
}

TEST_F(RcvqStore, DiskMessagesOnUnitsScatteredByEarlierGetsComeBackWhole) {
    InNode([] {
        const std::string names[] = {"a", "b", "c"};
        for (const std::string& name : names) {
            ZORMSG_INFO info = MakeInfo(kRcvDisk, name.c_str());
            // The added name makes the messages differ in their last byte. 801 + 308 = 1109 bytes
            // need two units, so three messages use six of the ten.
            APP_QUE put = MakePut(info, Pattern(800) + name);  // two units each
            ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), 0);
        }
        // Taking the middle one frees a gap; the next message spans it and
        // the units beyond the last.
        auto getNamed = [](const char* name) {
            // Only the name is set, without a wildcard, so the get passes over the messages that
            // stand before the wanted one.
            ZORMSG_INFO criteria{};
            std::strcpy(criteria.MsgName, name);
            APP_QUE get = MakeGet(kRcvDisk, criteria, 0);
            const int d = RcvMsgFromRcvQue(kRcvDiskIdx, &get, nullptr, nullptr, nullptr, 0);
            EXPECT_GE(d, 0) << name;
            if (d < 0) return std::string();
            EXPECT_EQ(EndGetMsg(kRcvDiskIdx, d, 0, &get, 0), 0);
            return ReadAnswerTaken(kRcvDiskIdx, d, get);
        };
        EXPECT_EQ(getNamed("b"), Pattern(800) + "b");
        // 3308 bytes need four units, more than the two that b gave back, so the message has to
        // use units from two places.
        const std::string big = Pattern(3000);  // four units
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "d");
        APP_QUE put = MakePut(info, big);
        ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), 0);

        EXPECT_EQ(getNamed("d"), big);
        // The neighbours are read last, since a unit written to the wrong place would have damaged
        // one of them.
        EXPECT_EQ(getNamed("a"), Pattern(800) + "a");
        EXPECT_EQ(getNamed("c"), Pattern(800) + "c");
        EXPECT_EQ(FreeRcvUnits(kRcvDiskIdx), 10);
        // Goes through every descriptor record in the file, used or not, so a record left behind
        // in any position is found.
        for (int d = 0; d < View().Msg.RecvQueue[kRcvDiskIdx].QueRecordNum; ++d)
            EXPECT_EQ(ReadDesRecord(kRcvDiskIdx, d).Status, 0) << d;
    });
}

TEST_F(RcvqStore, BrokerStoresFromMemoryIntoDiskQueue) {
    InNode([] {
        const int sndBufBefore = FreeSndBuf();
        const int unitsBefore = FreeRcvUnits(kRcvDiskIdx);
        const std::string data = Pattern(3000);
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "pub");
        // The length goes into the header as well as into the call; the header's value is what the
        // queue keeps with the message.
        info.MsgLen = static_cast<int32_t>(data.size());
        APP_QUE request{};
        // The request is marked as having no chain, since the data comes from the pointer below.
        // SndBuf must therefore be untouched, which the next check confirms.
        request.bufHead = request.bufTail = kNoLink;
        ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &request, &info, data.data(), static_cast<int>(data.size()), 1), 0);
        EXPECT_EQ(FreeSndBuf(), sndBufBefore);

        std::vector<char> out;
        int length = 0;
        ZORMSG_INFO got{};
        APP_QUE get{};  // the broker's own get: no criteria
        get.bufHead = get.bufTail = kNoLink;
        // The last argument 1 marks the broker's own call, and the data comes back in the vector
        // instead of an answer's chain.
        const int d = RcvMsgFromRcvQue(kRcvDiskIdx, &get, &got, &out, &length, 1);
        ASSERT_GE(d, 0);
        EXPECT_EQ(length, 3000);
        EXPECT_EQ(std::string(out.begin(), out.end()), data);
        EXPECT_STREQ(got.MsgName, "pub");
        // Taken off as the broker does once it served the request.
        EXPECT_EQ(EndRcving(kRcvDiskIdx, d, -1, kEndDrop, 1), 0);
        EXPECT_EQ(ReadyCount(kRcvDiskIdx), 0);
        // The message is dropped straight from ready, with no EndGetMsg and no reader to wait for,
        // so its units are free at once.
        EXPECT_EQ(FreeRcvUnits(kRcvDiskIdx), unitsBefore);
    }, kPrgPsBroker);
}

TEST_F(RcvqStore, MessagesOfOneSecondAreNumberedInStoreOrder) {
    InNode([] {
        for (int k = 0; k < 3; ++k) {
            ZORMSG_INFO info = MakeInfo(kRcvBuff, "seq");
            APP_QUE put = MakePut(info, "x");
            ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put, &info, nullptr, 0, 0), 0);
        }
        std::vector<const MsgDes*> order;
        // The ready list keeps the order in which messages were stored, so walking it gives the
        // sequence to check.
        for (int d = View().Msg.RcvQTbl[kRcvBuffIdx].ReadyMsgsLinkHandle.Head; d >= 0; d = RcvDes(kRcvBuffIdx, d).Next)
            order.push_back(&RcvDes(kRcvBuffIdx, d));
        ASSERT_EQ(order.size(), 3u);
        for (size_t k = 1; k < order.size(); ++k) {
            // Three puts mostly fall into one second and are numbered 0, 1, 2. The clock may move
            // on between two of them, and then the numbering starts again at 0, so both cases are
            // accepted.
            if (order[k]->BegTime == order[k - 1]->BegTime)
                EXPECT_EQ(order[k]->BegSeq, order[k - 1]->BegSeq + 1);
            else
                EXPECT_EQ(order[k]->BegSeq, 0);
        }
    });
}

TEST_F(RcvqStore, RefusalsGiveBackWhatWasTaken) {
    InNode([] {
        // Ten units: a message of 9 units fits, then one of 2 does not.
        ZORMSG_INFO big = MakeInfo(kRcvBuff, "big");
        // With its header the message fills nine units exactly, which leaves one.
        APP_QUE put = MakePut(big, Pattern(9 * 1024 - 308));
        ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put, &big, nullptr, 0, 0), 0);
        const int des = FreeRcvDes(kRcvBuffIdx);
        ZORMSG_INFO two = MakeInfo(kRcvBuff, "two");
        // 1000 + 308 bytes need two units. The refusal has to come without keeping the one unit
        // that was free or the descriptor.
        APP_QUE put2 = MakePut(two, Pattern(1000));
        EXPECT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put2, &two, nullptr, 0, 0), -2);
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), des);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), 1);
        // The chain is still the caller's.
        EXPECT_EQ(ReleaseSndBufChain(put2), 0);

        // The last unit still takes a one-unit message.
        ZORMSG_INFO one = MakeInfo(kRcvBuff, "one");
        // 309 bytes fit into the unit the refused message left, so the queue is still usable down
        // to its last unit.
        APP_QUE p1 = MakePut(one, "1");
        ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &p1, &one, nullptr, 0, 0), 0);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), 0);
    });
}

TEST_F(RcvqStore, NoFreeDescriptorIsRefusedWithMinus3) {
    InNode([] {
        // Five messages use up the descriptors but only one unit each. Five units are still free,
        // so the refusal below can only come from the missing descriptor.
        for (int k = 0; k < 5; ++k) {
            ZORMSG_INFO info = MakeInfo(kRcvDisk, "fill");
            APP_QUE put = MakePut(info, "x");
            ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), 0);
        }
        const int units = FreeRcvUnits(kRcvDiskIdx);
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "one too many");
        APP_QUE put = MakePut(info, "x");
        // -3 tells a lack of descriptors apart from the -2 for a lack of units.
        EXPECT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), -3);
        EXPECT_EQ(FreeRcvUnits(kRcvDiskIdx), units);
    });
    // The log is read after the body has ended, and it is searched for this exact text, so a
    // change to the wording in the kernel has to be made here too.
    EXPECT_NE(node_.SysLog().find("no space in [RQD] RcvMsgDes"), std::string::npos);
}

TEST_F(RcvqStore, TransactionalPutWaitsInItsEntryAndFullTableRefuses) {
    InNode([] {
        const int slot = 1;
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "tx");
        // The slot number selects the row in the transaction table, and the flag makes the put
        // part of that slot's transaction.
        APP_QUE put = MakePut(info, "in a transaction", slot, kTxFlagInTx);
        ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put, &info, nullptr, 0, 0), 0);
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);  // invisible until commit
        auto* rows = reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo);
        // The first put into a queue takes the first entry of the row. Queue index and localflag
        // together tell which queue the entry is for.
        const TransPutEntry& entry = rows[slot].Put[0];
        EXPECT_EQ(entry.QueIndex, kRcvBuffIdx);
        EXPECT_EQ(entry.localflag, kTransRcvQue);
        ASSERT_EQ(entry.SndMsgLinkHead.Num, 1);
        // The message hangs in the entry's own list instead of the ready list, which is why gets
        // do not find it.
        const MsgDes& des = RcvDes(kRcvBuffIdx, entry.SndMsgLinkHead.Head);
        EXPECT_EQ(des.Status, kMsgTxPut);
        EXPECT_EQ(des.TxId, slot);

        // Every entry taken by other queues: -4, the descriptor free again.
        Trans_Info_Tbl& other = rows[2];
        // Row 2 is used because row 1 already has an entry for the Buff queue, which could take
        // another message. The indexes from 100 up match no queue used here, so no entry is free
        // and none fits.
        for (int e = 0; e < kTransPutEntries; ++e) {
            other.Put[e].QueIndex = 100 + e;
            other.Put[e].localflag = kTransRcvQue;
        }
        const int des0 = FreeRcvDes(kRcvBuffIdx), units0 = FreeRcvUnits(kRcvBuffIdx);
        ZORMSG_INFO full = MakeInfo(kRcvBuff, "tx2");
        APP_QUE put2 = MakePut(full, "x", 2, kTxFlagInTx);
        // -4 stands for a full transaction table. The queue itself had room, so a descriptor and
        // units may have been taken first, and all of them have to be back.
        EXPECT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put2, &full, nullptr, 0, 0), -4);
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), des0);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), units0);
    });
}

TEST_F(RcvqStore, TriggerProgramCountsPendingMessages) {
    InNode([] {
        const int row = GetPrgIdx(kTriggerProgram);
        ASSERT_GE(row, 0);
        // The program's row may already hold a count, so the checks compare with this value and
        // not with zero.
        const int16_t before = View().Api.PrgRunTbl[row].TNum;
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "trigger");
        APP_QUE put = MakePut(info, "x");
        ASSERT_EQ(SndMsgToRcvQue(kRcvDiskIdx, &put, &info, nullptr, 0, 0), 0);
        EXPECT_EQ(View().Api.PrgRunTbl[row].TNum, before + 1);
        // TMax is the highest count so far. It may have been higher before this put, so only a
        // lower bound is checked.
        EXPECT_GE(View().Api.PrgRunTbl[row].TMax, before + 1);
        // A message removed unread takes its count back.
        const int d = View().Msg.RcvQTbl[kRcvDiskIdx].ReadyMsgsLinkHandle.Head;
        ASSERT_EQ(EndRcving(kRcvDiskIdx, d, -1, kEndDrop, 0), 0);
        // The program is no longer waited for once its message is gone; a count left standing
        // would stay for a message that no get can find.
        EXPECT_EQ(View().Api.PrgRunTbl[row].TNum, before);
    });
}

}  // namespace
}  // namespace kerneltest
