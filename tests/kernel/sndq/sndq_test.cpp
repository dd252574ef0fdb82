// Send queues: storing a PUT, reading it block by block while it is sent,
// and ending it with the file rules of each outcome.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/sndq/sndq.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/env.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

// The index i counts from the queue's own first descriptor: all queues share one array and
// MsgDesPtr is where queue s begins in it. The indices that GetFirstWaitingMsg returns can
// therefore be passed here as they are, together with the same s.
MsgDes& SndDes(int s, int i) { return View().Msg.SndMsgDes[View().Msg.SndQ[s].MsgDesPtr + i]; }
int ActiveWindows() { return View().Msg.ActiveSndWin->Num; }

// The period of 26 does not divide a 1024-byte unit: each unit starts 10 letters further on than
// the one before (1024 = 39 * 26 + 10), so neighbouring units that are swapped or read twice
// change the text. Units 13 apart would look the same (130 = 5 * 26).
std::string Pattern(size_t n) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + i % 26);
    return text;
}

// The start command makes every send queue a Disk queue; the Buff form the
// send side still supports is had by setting the mode of SQB.
void MakeSqbBuff() { View().Msg.SendQueue[kSndBuffIdx].QueSaveMode = 0; }

// A PUT into a send queue; the store's result.
struct Put {
    // Counts from 0. With the three default priorities 0 to 2 are accepted, and Refusals uses 3 to
    // be turned away.
    int prior = 0;  // priority index
    // With FILE_MSG the data passed to Store is not the content but the quoted path of the file to
    // send.
    char type = BUF_MSG;
    int txFlag = 0;
    char removeFlag = 0;
    char compressFlag = 0;
};
// Calls the store directly, without a request going through the kernel's queue. The result is 0
// when stored, -1 for a priority that does not exist, -2 when the message needs more units than
// the queue has, and -3 when no descriptor is free. After a refusal the chain of units built for
// the put is still the caller's.
int Store(int s, const std::string& data, const Put& how = {}, APP_QUE* request = nullptr) {
    ZORMSG_INFO info = MakeInfo(s == kSndBuffIdx ? kSndBuff : kSndDisk, "outgoing", how.type);
    info.Priority = static_cast<char>(how.prior);
    info.RemoveFileFlag = how.removeFlag;
    info.CompressFlag = how.compressFlag;
    APP_QUE put = MakePut(info, data, 1, how.txFlag);
    // Copied before the store runs, so a test can compare the chain head the application handed in
    // with what the queue holds afterwards.
    if (request) *request = put;
    return SndMsgToSndQue(s, &put, &info);
}

using SndQueStore = NodeTest;

TEST_F(SndQueStore, BuffQueueKeepsTheApplicationsUnits) {
    InNode([] {
        MakeSqbBuff();
        // Taken before Store, because building the put already uses units: 308 bytes in front of
        // the data plus 1500 make 1808, which is two units of 1024.
        const int free = FreeSndBuf();
        APP_QUE put;
        ASSERT_EQ(Store(kSndBuffIdx, Pattern(1500), {.prior = 1}, &put), 0);
        EXPECT_EQ(FreeSndBuf(), free - 2);  // not copied, not released
        // The answer is a descriptor index within the queue, or -1 when that priority has nothing
        // waiting. Each priority has its own list, which is why the same question for priority 0
        // further down finds nothing.
        const int d = GetFirstWaitingMsg(kSndBuffIdx, 1);
        ASSERT_GE(d, 0);
        const MsgDes& des = SndDes(kSndBuffIdx, d);
        EXPECT_EQ(des.UnitsLinkHandle.Head, put.bufHead);
        EXPECT_EQ(des.UnitsLinkHandle.Num, 2);
        EXPECT_EQ(des.Status, kMsgWaiting);
        EXPECT_EQ(des.MsgSize, 1500);
        EXPECT_EQ(des.prior, 1);
        EXPECT_EQ(des.BlkNum, -1);
        EXPECT_EQ(des.udtype, 5);
        EXPECT_STREQ(des.QueName, kSndBuff);
        EXPECT_EQ(View().Msg.SndQ[kSndBuffIdx].MsgNum, 1);
        EXPECT_EQ(ActiveWindows(), 1);
        EXPECT_EQ(GetFirstWaitingMsg(kSndBuffIdx, 0), -1);

        // A message can be ended straight from waiting, without BeginSending. Since the queue kept
        // the application's units, this is the moment they go back to the free ones, and the
        // window count drops with them.
        ASSERT_EQ(EndSending(kSndBuffIdx, 1, d, kSndDeleted, 0), 0);
        EXPECT_EQ(FreeSndBuf(), free);
        EXPECT_EQ(View().Msg.SndQ[kSndBuffIdx].MsgNum, 0);
        EXPECT_EQ(ActiveWindows(), 0);
    });
}

TEST_F(SndQueStore, DiskQueueCopiesIntoItsFilesAndReleasesTheChain) {
    InNode([] {
        const int free = FreeSndBuf();
        const std::string data = Pattern(1500);
        ASSERT_EQ(Store(kSndDiskIdx, data), 0);
        // The opposite of the Buff queue: once the data is in the queue's file the chain is no
        // longer needed, so the count is back at its old value while the message is still waiting.
        EXPECT_EQ(FreeSndBuf(), free);
        const int d = GetFirstWaitingMsg(kSndDiskIdx, 0);
        ASSERT_GE(d, 0);
        const int fd = open(View().Msg.SndQ[kSndDiskIdx].MsgDesFile, O_RDONLY);
        MsgDes record{};
        // Reads the descriptor file itself rather than shared memory, to show that the store wrote
        // it. The file is an array of records of kMsgDesSize bytes, so descriptor d starts at d *
        // kMsgDesSize.
        ASSERT_EQ(ReadAt(fd, &record, sizeof record, static_cast<int64_t>(d) * kMsgDesSize), 0);
        close(fd);
        EXPECT_TRUE(MsgDesValid(&record));
        EXPECT_EQ(record.Status, kMsgWaiting);
        EXPECT_EQ(record.Log, 1);

        // Read back as the scheduler does: the whole message in two units.
        ASSERT_EQ(BeginSending(kSndDiskIdx, 0, d), 0);
        EXPECT_EQ(SndDes(kSndDiskIdx, d).Status, kMsgSending);
        std::vector<char> buffer(4 * 1024);
        const int n = ReadMsgData(kSndDiskIdx, d, buffer, 4);
        // Up to four units are allowed, but the message ends after 1808 bytes, and the result is
        // the number of bytes and not of units. The application's data starts behind the first
        // 308.
        ASSERT_EQ(n, 308 + 1500);
        EXPECT_EQ(std::string(buffer.data() + 308, 1500), data);
        EXPECT_EQ(SndDes(kSndDiskIdx, d).Snd.ReadLoc, -1);  // the chain ended first
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, kSndDelivered, 0), 0);
        // All units of the data file are free again, so ending a delivered message gave back both
        // of those it had used.
        EXPECT_EQ(LinkHeadGetNum(&View().Msg.SndQ[kSndDiskIdx].FreeFileIdxLinkHead),
                  View().Msg.SendQueue[kSndDiskIdx].QueSpaceSize);
    });
}

// A message stored into the units of the messages of the given ranks (by
// unit), once those are ended: it lies scattered in the data file, and must
// still read back whole and in its order.
void StoreIntoFreedUnitsAndReadBack(int first, int second) {
    // Each of these takes one unit (308 + 100 bytes). Ending two of them later frees exactly the
    // two units that the 1500-byte message needs.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(Store(kSndDiskIdx, Pattern(100)), 0);
    std::vector<std::pair<int, int>> byUnit;  // head unit, descriptor
    // Goes through the descriptors by index instead of following the waiting list, because neither
    // order says where a message lies in the data file. The head unit does, and it comes first in
    // the pair so that the sort goes by it.
    for (int d = 0; d < View().Msg.SendQueue[kSndDiskIdx].QueRecordNum; ++d)
        if (SndDes(kSndDiskIdx, d).Status == kMsgWaiting)
            byUnit.emplace_back(SndDes(kSndDiskIdx, d).UnitsLinkHandle.Head, d);
    ASSERT_EQ(byUnit.size(), 5U);
    std::sort(byUnit.begin(), byUnit.end());
    for (const int rank : {first, second})
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, byUnit[static_cast<size_t>(rank)].second, kSndDeleted, 0), 0);

    const std::string data = Pattern(1500);
    // Priority 1 sets this message apart: three of the small ones still wait at priority 0, and
    // GetFirstWaitingMsg would find one of those there.
    ASSERT_EQ(Store(kSndDiskIdx, data, {.prior = 1}), 0);
    const int d = GetFirstWaitingMsg(kSndDiskIdx, 1);
    ASSERT_GE(d, 0);
    // Either freed unit may be the head, since the order in which the free list hands them out is
    // not part of what is tested. What counts is that the chain is followed in its own order when
    // the data is read back.
    const int head = SndDes(kSndDiskIdx, d).UnitsLinkHandle.Head;
    EXPECT_TRUE(head == byUnit[static_cast<size_t>(first)].first || head == byUnit[static_cast<size_t>(second)].first)
        << "not stored where the ended messages were";
    ASSERT_EQ(BeginSending(kSndDiskIdx, 1, d), 0);
    std::vector<char> buffer(4 * 1024);
    ASSERT_EQ(ReadMsgData(kSndDiskIdx, d, buffer, 4), 308 + 1500);
    EXPECT_EQ(std::string(buffer.data() + 308, 1500), data);
}

TEST_F(SndQueStore, UnitsWithAnotherMessagesUnitBetweenReadBackInTheirOrder) {
    InNode([] { StoreIntoFreedUnitsAndReadBack(1, 3); });
}

TEST_F(SndQueStore, UnitsFarApartReadBackInTheirOrder) {
    InNode([] { StoreIntoFreedUnitsAndReadBack(0, 4); });
}

TEST_F(SndQueStore, Refusals) {
    InNode([] {
        // Three default priorities: index 3 does not exist.
        EXPECT_EQ(Store(kSndBuffIdx, "x", {.prior = 3}), -1);
        // The Disk queue has ten units; an eleven-unit message does not fit.
        const int free = FreeSndBuf();
        APP_QUE put;
        // With the 308 bytes in front this is exactly 11 * 1024 bytes, one unit more than the
        // queue has in all, so it would be refused even by an empty queue.
        EXPECT_EQ(Store(kSndDiskIdx, Pattern(11 * 1024 - 308), {}, &put), -2);
        // A refused store must not keep a descriptor: all of them are still on the free list.
        EXPECT_EQ(LinkHeadGetNum(&View().Msg.SndQ[kSndDiskIdx].FreeMsgLinkHead),
                  View().Msg.SendQueue[kSndDiskIdx].QueRecordNum);
        EXPECT_EQ(FreeSndBuf(), free - 11);  // still the caller's
        // Five descriptors.
        for (int k = 0; k < 5; ++k) ASSERT_EQ(Store(kSndBuffIdx, "x"), 0);
        // The sixth message finds no descriptor. That five fitted before it also shows that the
        // put refused for its priority, at the top of this test, had not used one up.
        EXPECT_EQ(Store(kSndBuffIdx, "x"), -3);
        EXPECT_EQ(View().Msg.SndQ[kSndBuffIdx].MsgNum, 5);
    });
}

// A put in a transaction gets a descriptor and units, but it hangs on the transaction's own put
// entry instead of a priority list. It is therefore neither counted in MsgNum nor found by
// GetFirstWaitingMsg.
TEST_F(SndQueStore, TransactionalPutStaysOutOfTheQueueUntilItEnds) {
    InNode([] {
        ASSERT_EQ(Store(kSndDiskIdx, "tx", {.txFlag = kTxFlagInTx}), 0);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 0);
        EXPECT_EQ(GetFirstWaitingMsg(kSndDiskIdx, 0), -1);
        auto* rows = reinterpret_cast<Trans_Info_Tbl*>(View().Msg.TransInfo);
        // Row 1 matches the 1 that Store passes to MakePut. The entry is a reference into shared
        // memory, so the check after the rollback sees the list as EndSending left it.
        const TransPutEntry& entry = rows[1].Put[0];
        EXPECT_EQ(entry.QueIndex, kSndDiskIdx);
        EXPECT_EQ(entry.localflag, kTransSndQue);
        ASSERT_EQ(entry.SndMsgLinkHead.Num, 1);
        const int d = entry.SndMsgLinkHead.Head;
        EXPECT_EQ(SndDes(kSndDiskIdx, d).Status, kMsgTxPut);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, kSndRolledBack, 0), 0);
        EXPECT_EQ(entry.SndMsgLinkHead.Num, 0);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 0);
    });
}

TEST_F(SndQueStore, BufferMessageIsReadUnitByUnitAndRepositioned) {
    InNode([] {
        MakeSqbBuff();
        const std::string data = Pattern(3 * 1024);  // 308 + 3072: four units
        ASSERT_EQ(Store(kSndBuffIdx, data), 0);
        const int d = GetFirstWaitingMsg(kSndBuffIdx, 0);
        ASSERT_EQ(BeginSending(kSndBuffIdx, 0, d), 0);
        std::vector<char> buffer(2 * 1024);
        std::string sent;
        int n;
        // Asking for no units gives 0 and does not move the read position: the loop that follows
        // still gets the message from its first byte.
        EXPECT_EQ(ReadMsgData(kSndBuffIdx, d, buffer, 0), 0);
        while ((n = ReadMsgData(kSndBuffIdx, d, buffer, 2)) > 0) sent.append(buffer.data(), static_cast<size_t>(n));
        // 0 is the regular end of the message, whereas a failed read gives -1. Both stop the loop,
        // so the value has to be checked.
        EXPECT_EQ(n, 0);
        EXPECT_EQ(sent.substr(308), data);
        // A resend from unit 2.
        ASSERT_EQ(SetReadLoc(kSndBuffIdx, d, 2), 0);
        // The message has 3380 bytes, so units 2 and 3 are left: a full one of 1024 and the last
        // with 308, together 1332.
        ASSERT_EQ(ReadMsgData(kSndBuffIdx, d, buffer, 2), 1024 + (308 + 3072 - 3 * 1024));
        // Unit 2 starts at byte 2048 of the message. The first 308 of those bytes are not data, so
        // this is byte 1740 of what the application put.
        EXPECT_EQ(std::string(buffer.data(), 10), data.substr(2 * 1024 - 308, 10));
        // Four units have the positions 0 to 3, so 4 is refused.
        EXPECT_EQ(SetReadLoc(kSndBuffIdx, d, 4), -1);
        ASSERT_EQ(EndSending(kSndBuffIdx, 0, d, kSndDelivered, 0), 0);
    });
}

// Messages on disk read block by block in turns, as priorities share a line:
// each reads its own units in order, a resend from an earlier unit reads
// them again, and a message stored where an ended one was, read from its
// start, reads its own data and never what was read of the other.
TEST_F(SndQueStore, DiskMessagesReadInTurnsAndFromAResendKeepTheirOwnData) {
    InNode([] {
        // A period of 19 with a different first character for each message. The letters of a ('a'
        // to 's') occur in neither b nor c, so a single byte read from the wrong message shows in
        // the comparison.
        const auto text = [](size_t n, char first) {
            std::string out(n, '\0');
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(first + i % 19);
            return out;
        };
        const std::string a = text(2500, 'a'), b = text(2500, 'A'), c = text(2500, '0');
        ASSERT_EQ(Store(kSndDiskIdx, a), 0);
        const int da = GetFirstWaitingMsg(kSndDiskIdx, 0);
        ASSERT_EQ(Store(kSndDiskIdx, b, {.prior = 1}), 0);
        const int db = GetFirstWaitingMsg(kSndDiskIdx, 1);
        ASSERT_EQ(BeginSending(kSndDiskIdx, 0, da), 0);
        ASSERT_EQ(BeginSending(kSndDiskIdx, 1, db), 0);
        std::vector<char> buffer(1024);
        // Reads one unit and returns an empty string both at the end and on an error. The loops
        // that use it rely on comparing the whole text afterwards to tell the two apart.
        const auto block = [&](int d) {
            const int n = ReadMsgData(kSndDiskIdx, d, buffer, 1);
            return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
        };
        std::string sentA, sentB;
        // Three turns read each message to its end: 308 + 2500 bytes are two full units and one of
        // 760. Taking turns checks that each descriptor keeps its own read position.
        for (int k = 0; k < 3; ++k) {
            sentA += block(da);
            sentB += block(db);
        }
        EXPECT_EQ(sentA.substr(308), a);
        EXPECT_EQ(sentB.substr(308), b);
        // Moves b alone back to its second unit, which must give the same bytes as the first time
        // although a was read in between.
        ASSERT_EQ(SetReadLoc(kSndDiskIdx, db, 1), 0);
        EXPECT_EQ(block(db), sentB.substr(1024, 1024));

        // A read as far as its first unit, ended; the next message stored
        // takes its units.
        const int aHead = SndDes(kSndDiskIdx, da).UnitsLinkHandle.Head;
        // Leaves a partly read, with its first unit the last thing taken from it. If anything of
        // that read were kept by unit or by descriptor, c would be served it once it is stored in
        // the same place.
        ASSERT_EQ(SetReadLoc(kSndDiskIdx, da, 0), 0);
        EXPECT_EQ(block(da), sentA.substr(0, 1024));
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, da, kSndDelivered, 0), 0);
        ASSERT_EQ(Store(kSndDiskIdx, c), 0);
        const int dc = GetFirstWaitingMsg(kSndDiskIdx, 0);
        ASSERT_GE(dc, 0);
        // Makes sure that the case is really the one meant: c starts in the unit where a started.
        // Otherwise the comparison below would pass without proving anything.
        EXPECT_EQ(SndDes(kSndDiskIdx, dc).UnitsLinkHandle.Head, aHead);
        ASSERT_EQ(BeginSending(kSndDiskIdx, 0, dc), 0);
        std::string sentC;
        for (std::string next; !(next = block(dc)).empty();) sentC += next;
        EXPECT_EQ(sentC.substr(308), c);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, dc, kSndDelivered, 0), 0);
        ASSERT_EQ(EndSending(kSndDiskIdx, 1, db, kSndDelivered, 0), 0);
    });
}

// --- file messages -------------------------------------------------------------------

void Spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST_F(SndQueStore, FileMessageSendsItsInformationThenTheFile) {
    InNode([] {
        const std::string source = Env().SndFilesDir + "/big.dat";
        const std::string content = Pattern(2500);
        Spit(source, content);
        ASSERT_EQ(Store(kSndDiskIdx, "\"" + source + "\" \"big.dat\"", {.type = FILE_MSG}), 0);
        const int d = GetFirstWaitingMsg(kSndDiskIdx, 0);
        EXPECT_EQ(SndDes(kSndDiskIdx, d).udtype, 6);
        // The size is not known while the message waits. BeginSending opens the file and fills it
        // in, as the checks after that call show.
        EXPECT_EQ(SndDes(kSndDiskIdx, d).MsgSize, -1);
        ASSERT_EQ(BeginSending(kSndDiskIdx, 0, d), 0);
        EXPECT_EQ(SndDes(kSndDiskIdx, d).MsgSize, 2500);
        EXPECT_GE(SndDes(kSndDiskIdx, d).FileFp, 0);

        std::vector<char> buffer(2 * 1024);
        // The first read returns the information by itself, the 308 bytes and the text with the
        // path, even though two units were asked for and the file has more to give. The file's own
        // bytes start with the next read.
        const int head = ReadMsgData(kSndDiskIdx, d, buffer, 2);
        ASSERT_GT(head, 308);
        EXPECT_NE(std::string(buffer.data() + 308, static_cast<size_t>(head - 308)).find(source), std::string::npos);
        std::string sent;
        for (int n; (n = ReadMsgData(kSndDiskIdx, d, buffer, 2)) > 0;) sent.append(buffer.data(), static_cast<size_t>(n));
        EXPECT_EQ(sent, content);
        // A resend from unit position 2 with a block of one unit: file offset 1024.
        ASSERT_EQ(SetReadLoc(kSndDiskIdx, d, 2), 0);
        // Positions below the queue's block size belong to the information, so the file offset is
        // (position - block) * 1024, here (2 - 1) * 1024. Position 0 is the information again,
        // which is why the read after the next SetReadLoc returns the same length as the first.
        ASSERT_EQ(ReadMsgData(kSndDiskIdx, d, buffer, 1), 1024);
        EXPECT_EQ(std::string(buffer.data(), 1024), content.substr(1024, 1024));
        ASSERT_EQ(SetReadLoc(kSndDiskIdx, d, 0), 0);
        EXPECT_EQ(ReadMsgData(kSndDiskIdx, d, buffer, 2), head);

        // Delivered without RemoveFlag: the application's file stays.
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, kSndDelivered, 0), 0);
        EXPECT_TRUE(fs::exists(source));
        EXPECT_EQ(SndDes(kSndDiskIdx, d).FileFp, -1);
    });
}

// A big file message, begun: its descriptor index; its information unit read.
int BeginBigFile(const std::string& source, const std::string& content) {
    Spit(source, content);
    if (Store(kSndDiskIdx, "\"" + source + "\"", {.type = FILE_MSG}) != 0) return -1;
    const int d = GetFirstWaitingMsg(kSndDiskIdx, 0);
    std::vector<char> buffer(9 * 1024);
    // The order matters: d is checked before it is used as an index, and the message must be begun
    // before it can be read. The read takes the information away, so that a caller's next read
    // starts at byte 0 of the file.
    if (d < 0 || BeginSending(kSndDiskIdx, 0, d) != 0 || ReadMsgData(kSndDiskIdx, d, buffer, 9) <= 308) return -1;
    return d;
}

// True once no descriptor of this process is open on path (a reader that
// ended may still finish the piece it reads).
bool NoneOpenSoon(const std::string& path) {
    // Compares the links in /proc/self/fd with path as text, so path has to be spelled the way the
    // link names the file. With the error argument, a descriptor that closes between listing and
    // reading gives an empty path, which does not match, instead of an exception.
    const auto open = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            if (fs::read_symlink(entry.path(), error) == fs::path(path)) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open()) {
        // Gives up after 20 seconds, so a descriptor that is never closed fails the test instead
        // of hanging it.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(SndQueStore, BigFileMessageReadsWholeFromStartAndFromEveryResendPosition) {
    InNode([] {
        // 716877 bytes, read nine units (9216 bytes) at a time: 77 full reads and a last one of
        // 7245, so the end of the file does not fall on the end of a block.
        const std::string content = Pattern(700 * 1024 + 77);
        const int d = BeginBigFile(Env().SndFilesDir + "/huge.dat", content);
        ASSERT_GE(d, 0);
        const int blk = View().Msg.SendQueue[kSndDiskIdx].QueSndBlkSize;
        std::vector<char> buffer(9 * 1024);
        // Reads from the present position to the end of the file. An error ends it just as the end
        // does, and then shows as a text that is too short.
        const auto readRest = [&] {
            std::string sent;
            for (int n; (n = ReadMsgData(kSndDiskIdx, d, buffer, 9)) > 0;) sent.append(buffer.data(), static_cast<size_t>(n));
            return sent;
        };
        EXPECT_EQ(readRest(), content);
        // Resends from a block back, from the first data block, and from near the end.
        for (const int64_t offset : {int64_t{500 * 1024}, int64_t{0}, int64_t{9 * 1024 * 70}}) {
            // Positions count units, so the offsets must be multiples of 1024; the block size is
            // added to skip the information. Offset 500 * 1024 becomes position 500 + blk. As 500
            // is not a multiple of 9, the reads from there are cut at other places than in the
            // first pass.
            ASSERT_EQ(SetReadLoc(kSndDiskIdx, d, offset / 1024 + blk), 0) << offset;
            EXPECT_EQ(readRest(), content.substr(static_cast<size_t>(offset))) << offset;
        }
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, kSndDelivered, 0), 0);
    });
}

TEST_F(SndQueStore, BigFileCutShortFailsItsReadAndEndingClosesEveryDescriptor) {
    InNode([] {
        const std::string source = Env().SndFilesDir + "/cut.dat";
        const std::string content = Pattern(600 * 1024);
        const int d = BeginBigFile(source, content);
        ASSERT_GE(d, 0);
        // Cut while read ahead: what is left reads whole, then the read fails.
        fs::resize_file(source, 300 * 1024 + 5);
        std::vector<char> buffer(9 * 1024);
        std::string sent;
        int n;
        while ((n = ReadMsgData(kSndDiskIdx, d, buffer, 9)) > 0) sent.append(buffer.data(), static_cast<size_t>(n));
        // It must be -1 and not 0: the size was taken when sending began, so a file that ends
        // earlier is a failure and must not pass for a complete message.
        EXPECT_EQ(n, -1);
        EXPECT_EQ(sent, content.substr(0, sent.size()));
        // The read that would cross the cut may fail as a whole, so up to one block of nine units
        // may be missing. The cut is at 307205; 33 full reads give 304128 bytes, which is above
        // the limit of 297984.
        EXPECT_GE(sent.size(), 300u * 1024 - 9 * 1024);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, kSndGivenUp, 0), 0);
        EXPECT_TRUE(NoneOpenSoon(source));

        // Ended while its pieces are being read.
        const std::string other = Env().SndFilesDir + "/short-lived.dat";
        const int o = BeginBigFile(other, content);
        ASSERT_GE(o, 0);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, o, kSndGivenUp, 0), 0);
        EXPECT_TRUE(NoneOpenSoon(other));
    });
}

TEST_F(SndQueStore, EndingRemovesTheFilesEachOutcomeCallsFor) {
    InNode([] {
        struct Case {
            const char* name;
            char removeFlag, compressFlag;
            int outcome;
            // What has to be gone after the end: the file named in the put, and the application's
            // own file where that is a different one.
            bool sentRemoved, ownRemoved;
        };
        // The compressed copy goes whatever the outcome, being a by-product of the put. A file of
        // the application goes when the message was delivered and its remove flag is set; given
        // up, it stays.
        const Case cases[] = {
            {"plain-given-up", 0, 0, kSndGivenUp, false, false},
            {"remove-delivered", 1, 0, kSndDelivered, true, false},
            {"remove-given-up", 1, 0, kSndGivenUp, false, false},
            // The client API compressed "own" into "own.Z" for the put.
            {"compressed-delivered", 1, 1, kSndDelivered, true, true},
            {"compressed-given-up", 0, 1, kSndGivenUp, true, false},
        };
        for (const Case& c : cases) {
            const std::string own = Env().SndFilesDir + "/" + c.name;
            // Without compression both names are the same file, and the second Spit simply
            // overwrites the first. That is why the own file is checked further down only when the
            // names differ.
            const std::string sent = c.compressFlag == 1 ? own + ".Z" : own;
            Spit(own, "own");
            Spit(sent, "sent");
            const Put how{.type = FILE_MSG, .removeFlag = c.removeFlag, .compressFlag = c.compressFlag};
            ASSERT_EQ(Store(kSndDiskIdx, "\"" + sent + "\"", how), 0) << c.name;
            const int d = GetFirstWaitingMsg(kSndDiskIdx, 0);
            ASSERT_EQ(BeginSending(kSndDiskIdx, 0, d), 0) << c.name;
            ASSERT_EQ(EndSending(kSndDiskIdx, 0, d, c.outcome, 0), 0) << c.name;
            EXPECT_EQ(fs::exists(sent), !c.sentRemoved) << c.name;
            if (sent != own) {
                EXPECT_EQ(fs::exists(own), !c.ownRemoved) << c.name;
            }
        }
    });
}

// The waiting messages of a priority of the disk queue, in list order.
std::vector<int> WaitingMsgs(int prior) {
    SndQueue q;
    std::vector<int> out;
    if (!GetSndQueue(kSndDiskIdx, q)) return out;
    // Follows Next from the head until an index is not a valid descriptor. The limit by desCount
    // ends the walk even if the links form a circle, so a damaged list gives a wrong result and
    // not an endless loop.
    for (int d = q.prio[prior].WaitingMsgs.Head; q.ValidDes(d) && std::ssize(out) < q.desCount; d = q.des[d].Next)
        out.push_back(d);
    return out;
}

TEST(SndQueNoRoom, AnEndOrAReturnThatCannotBeStoredLeavesTheMessageOnItsList) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    // The file named here does not exist yet, so the stores and the first BeginSending calls
    // succeed. Creating it with the name of the descriptor file in it makes the writes to that
    // file fail, and removing it lets them through again.
    const std::string flag = node.root() + "/no-room";
    setenv("ZOR_NO_ROOM", flag.c_str(), 1);
    EXPECT_EQ(node.Run([&] {
        for (int k = 0; k < 4; ++k) ASSERT_EQ(Store(kSndDiskIdx, Pattern(100 + k)), 0);
        const std::vector<int> stored = WaitingMsgs(0);
        ASSERT_EQ(stored.size(), 4U);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(BeginSending(kSndDiskIdx, 0, stored[k]), 0);
        // One message is left waiting, so that both lists are covered: an end is tried from each
        // of them, and a return from the sending one.
        const std::vector<int> sending(stored.begin(), stored.begin() + 3);
        const std::vector<int> waiting{stored[3]};
        const int messages = View().Msg.SndQ[kSndDiskIdx].MsgNum;

        std::ofstream(flag) << fs::path(View().Msg.SndQ[kSndDiskIdx].MsgDesFile).filename().string() << "\n";
        EXPECT_NE(EndSending(kSndDiskIdx, 0, stored[1], kSndDelivered, 0), 0);
        EXPECT_NE(EndSending(kSndDiskIdx, 0, stored[3], kSndDeleted, 0), 0);
        EXPECT_NE(ReturnToWaiting(kSndDiskIdx, 0, stored[0]), 0);
        // Compares the order too. The end that failed was for the middle message, so taking it off
        // and hanging it back at either end of the list would be noticed.
        EXPECT_EQ(SendingMsgs(kSndDiskIdx, 0), sending);
        EXPECT_EQ(WaitingMsgs(0), waiting);
        EXPECT_EQ(SndDes(kSndDiskIdx, stored[0]).Status, kMsgSending);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, messages);

        // Tried again with room, each goes where it was sent.
        fs::remove(flag);
        // After this stored[0] waits beside stored[3]; deleting stored[3] then leaves it as the
        // one waiting message.
        ASSERT_EQ(ReturnToWaiting(kSndDiskIdx, 0, stored[0]), 0);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, stored[1], kSndDelivered, 0), 0);
        ASSERT_EQ(EndSending(kSndDiskIdx, 0, stored[3], kSndDeleted, 0), 0);
        EXPECT_EQ(SendingMsgs(kSndDiskIdx, 0), std::vector<int>{stored[2]});
        EXPECT_EQ(WaitingMsgs(0), std::vector<int>{stored[0]});
        // Two fewer and not three: a message that returns to waiting is still in the queue and
        // stays counted.
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, messages - 2);
    }), 0) << node.SysLog();
    // The environment belongs to the whole process, so the variable would otherwise still be set
    // for the tests that run after this one.
    unsetenv("ZOR_NO_ROOM");
}

}  // namespace
}  // namespace kerneltest
