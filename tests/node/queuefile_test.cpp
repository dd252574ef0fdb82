// The files of a persistent queue: the bytes of fresh files and of written
// descriptors, the reload of descriptors and units, moving units into the
// data file and giving them back, and the info records and file names kept in
// a message's first unit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "node/env.h"
#include "node/log.h"
#include "node/msgdes_lookup.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "support/node_fixture.h"

namespace {

// Reads through a descriptor of its own, as another process would, so the tests compare what has
// reached the file and not what the writer holds in memory. A file that cannot be opened gives no
// bytes.
std::vector<char> FileBytes(const std::string& path) {
    std::vector<char> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

MsgDes Descriptor(int32_t status) {
    MsgDes des;
    // Cleared as raw memory, padding included, because whole records are later compared with
    // memcmp.
    std::memset(&des, 0, sizeof des);
    des.Status = status;
    des.BegTime = static_cast<int32_t>(std::time(nullptr));
    des.MsgId = {100001, 5, 7};
    std::strcpy(des.MsgName, "name");
    // -1 stands for "none" here; 0 would be a valid descriptor number.
    des.FileFp = -1;
    des.TxId = -1;
    // An empty unit list over an area of eight heads. A test with a larger area must set the list
    // up anew, as the one with 20 heads does.
    LinkHeadInit(&des.UnitsLinkHandle, 8, kDataFileUnitHeadSize, 0);
    return des;
}

DataUnit Unit(char fill, int len) {
    DataUnit unit;
    std::memset(&unit, 0, sizeof unit);
    // The whole data area is filled whatever len says, so a comparison of 1024 bytes also covers
    // what lies behind the unit's length.
    std::memset(unit.data, fill, sizeof unit.data);
    unit.Len = len;
    return unit;
}

class QueueFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        // Env holds the directory just after CheckEnv has run.
        msgDir_ = Env().MsgDir;
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        ResetIpcHandles();
    }
    std::string Path(const char* name) const { return msgDir_ + "/" + name; }
    // Hands the descriptor back and leaves its closing to TearDown, so a failed assertion does not
    // leak it.
    int Keep(int fd) {
        fds_.push_back(fd);
        return fd;
    }

    nodefix::NodeDir dir_;
    std::string msgDir_;
    std::vector<int> fds_;
};

TEST_F(QueueFileTest, FreshFilesHoldZeroedRecordsAndEmptyUnits) {
    // Files of a node are 0660 whatever the creator's umask.
    const mode_t savedMask = umask(022);
    // A mask of 022 would turn a plain create with 0660 into 0640, so the mode checks below fail
    // unless the creators set the mode whatever the mask is.
    int fd = -1;
    ASSERT_EQ(CreatFile(Path("zor_sndmsg_Q").c_str(), &fd, 5), 0);
    Keep(fd);
    std::vector<char> bytes = FileBytes(Path("zor_sndmsg_Q"));
    // One record takes 432 bytes, so five make 2160; an offset in the file is the record's index
    // times 432.
    ASSERT_EQ(bytes.size(), 5u * 432);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }));
    // Programs the node starts must not inherit its queue files.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st{};
    ASSERT_EQ(stat(Path("zor_sndmsg_Q").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660);

    ASSERT_EQ(CreatDataFile(Path("zor_snddata_Q").c_str(), &fd, 3), 0);
    Keep(fd);
    bytes = FileBytes(Path("zor_snddata_Q"));
    // A unit is 1024 bytes of data and three 4-byte words, Prev, Next and Len: 1036 bytes, here
    // 3108 in all.
    ASSERT_EQ(bytes.size(), 3u * 1036);
    for (int i = 0; i < 3; ++i) {
        DataUnit unit;
        std::memcpy(&unit, bytes.data() + i * 1036, sizeof unit);
        EXPECT_TRUE(std::all_of(std::begin(unit.data), std::end(unit.data), [](char c) { return c == 0; }));
        // An empty unit cannot have zeroed links, as 0 is the index of a unit; -1 ends a chain.
        EXPECT_EQ(unit.Prev, -1);
        EXPECT_EQ(unit.Next, -1);
        EXPECT_EQ(unit.Len, 0);
    }
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    FILE* stream = Zor_fopen(Path("zor_trans").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    Zor_fclose(stream);
    for (const char* file : {"zor_snddata_Q", "zor_trans"}) {
        ASSERT_EQ(stat(Path(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660) << file;
    }
    // The mask belongs to the process, so it is put back for the tests that follow.
    umask(savedMask);

    EXPECT_EQ(CreatFile((msgDir_ + "/none/x").c_str(), &fd, 1), -1);
    EXPECT_NE(dir_.SysLogText().find("CreatFile [" + msgDir_ + "/none/x] err"), std::string::npos);
}

TEST_F(QueueFileTest, FileNamesOfAQueue) {
    // The wildcards of a queue name are not kept in file names: "TO*B?" becomes "TO_B_".
    EXPECT_EQ(QueueFilePath(kSndMsgFilePrefix, "TO*B?"), msgDir_ + "/zor_sndmsg_TO_B_");
    EXPECT_EQ(QueueFilePath(kRcvDataFilePrefix, "LOCAL1"), msgDir_ + "/zor_rcvdata_LOCAL1");
}

TEST_F(QueueFileTest, DescriptorsAreWrittenWithTheirChecksum) {
    int fd = -1;
    ASSERT_EQ(CreatFile(Path("m").c_str(), &fd, 4), 0);
    Keep(fd);
    MsgDes des = Descriptor(kMsgWaiting);
    // Log marks the descriptor as persistent. The status changes below depend on it.
    des.Log = 1;
    ASSERT_EQ(WriteMsgToFile(fd, &des, 2), 0);
    std::vector<char> bytes = FileBytes(Path("m"));
    MsgDes stored;
    std::memcpy(&stored, bytes.data() + 2 * 432, sizeof stored);
    // Equal with the checksum included, so the write also leaves the new sum in the caller's
    // descriptor.
    EXPECT_EQ(std::memcmp(&stored, &des, sizeof des), 0);
    EXPECT_EQ(stored.ChkSum, MsgDesChkSum(&stored));
    EXPECT_TRUE(MsgDesValid(&stored));

    // A persistent descriptor's status change goes to the file; another's not.
    ASSERT_EQ(SetStatus(fd, &des, 2, kMsgSending), 0);
    std::memcpy(&stored, FileBytes(Path("m")).data() + 2 * 432, sizeof stored);
    EXPECT_EQ(stored.Status, kMsgSending);
    EXPECT_TRUE(MsgDesValid(&stored));
    // Without Log the status changes in memory alone: des is at kMsgWaitRes while the file still
    // says kMsgSending.
    des.Log = 0;
    ASSERT_EQ(SetStatus(fd, &des, 2, kMsgWaitRes), 0);
    std::memcpy(&stored, FileBytes(Path("m")).data() + 2 * 432, sizeof stored);
    EXPECT_EQ(stored.Status, kMsgSending);
    EXPECT_EQ(des.Status, kMsgWaitRes);
    // A status of -1 asks for no change and is not an error.
    ASSERT_EQ(SetStatus(fd, &des, 2, -1), 0);
    EXPECT_EQ(des.Status, kMsgWaitRes);

    EXPECT_EQ(WriteMsgToFile(-1, &des, 0), -1);
    EXPECT_NE(dir_.SysLogText().find("WriteMsgToFile: fseek error."), std::string::npos);
}

TEST_F(QueueFileTest, FreeingClearsTheDescriptorRewritesItAndPutsItFirst) {
    int fd = -1;
    ASSERT_EQ(CreatFile(Path("m").c_str(), &fd, 3), 0);
    Keep(fd);
    std::vector<MsgDes> table(3, Descriptor(0));
    LinkHead freeList{};
    NullLinkInit(table.data(), &freeList, 3, kMsgDesSize, 0);
    // Records 0 and 1 leave the free list, which keeps 2; the list hands out its head.
    ASSERT_EQ(SingleLinkRemoveHead(table.data(), &freeList), 0);
    ASSERT_EQ(SingleLinkRemoveHead(table.data(), &freeList), 1);
    for (int i : {0, 1}) {
        table[i] = Descriptor(kMsgReady);
        // Record 0 is persistent and record 1 is not. Both are written to the file directly, so
        // that a rewrite by FreeMsgDes can be told from none.
        table[i].Log = i == 0 ? 1 : 0;
        table[i].MsgSize = 99;
        table[i].Expire = 30;
        table[i].CryptFlag = 1;
        table[i].FileFp = 7;
        ASSERT_EQ(WriteMsgToFile(fd, &table[i], i), 0);
    }
    // Record 0 goes in front of the 2 that is still free.
    ASSERT_EQ(FreeMsgDes(fd, &freeList, table.data(), 0), 0);
    EXPECT_EQ(table[0].Status, 0);
    EXPECT_EQ(table[0].MsgSize, 0);
    EXPECT_EQ(table[0].Expire, 0);
    EXPECT_EQ(table[0].CryptFlag, 0);
    EXPECT_EQ(table[0].Log, 0);
    EXPECT_EQ(table[0].FileFp, -1);
    EXPECT_EQ(freeList.Head, 0);
    MsgDes stored;
    std::memcpy(&stored, FileBytes(Path("m")).data(), sizeof stored);
    // Were the old status left in the file, the next reload would bring the freed message back.
    EXPECT_EQ(stored.Status, 0);

    ASSERT_EQ(FreeMsgDes(fd, &freeList, table.data(), 1), 0);  // not persistent: not rewritten
    std::memcpy(&stored, FileBytes(Path("m")).data() + 432, sizeof stored);
    // Record 1 was not persistent, so its old bytes stay in the file, although in memory it is
    // free and heads the list.
    EXPECT_EQ(stored.Status, kMsgReady);
    EXPECT_EQ(freeList.Head, 1);
    // One record was left over and two came back.
    EXPECT_EQ(freeList.Num, 3);
}

// A descriptor that reaches into a second page of its file (the tenth, at
// 3888) costs a guarded write each time it is stored: freed, it waits behind
// the others, so that a queue takes the others first.
TEST_F(QueueFileTest, AFreedDescriptorThatReachesIntoASecondPageIsTakenLast) {
    int fd = -1;
    ASSERT_EQ(CreatFile(Path("m").c_str(), &fd, 12), 0);
    Keep(fd);
    std::vector<MsgDes> table(12, Descriptor(0));
    LinkHead freeList{};
    NullLinkInit(table.data(), &freeList, 12, kMsgDesSize, 0);
    // The list is emptied first, so its later order comes from the frees alone.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(SingleLinkRemoveHead(table.data(), &freeList), i);
    // Record 9 covers bytes 3888 to 4319 and crosses the page end at 4096. Freed in the order 0,
    // 9, 1, the list becomes 0, then 0 9, then 1 0 9.
    for (int i : {0, 9, 1}) {
        table[i] = Descriptor(kMsgReady);
        table[i].Log = 1;
        ASSERT_EQ(WriteMsgToFile(fd, &table[i], i), 0);
        ASSERT_EQ(FreeMsgDes(fd, &freeList, table.data(), i), 0);
    }
    MsgDes stored;
    std::memcpy(&stored, FileBytes(Path("m")).data() + 9 * 432, sizeof stored);
    // Waiting at the end changes its place in the list, not the write: the file still learns that
    // it is free.
    EXPECT_EQ(stored.Status, 0);
    for (int expected : {1, 0, 9}) EXPECT_EQ(SingleLinkRemoveHead(table.data(), &freeList), expected);

    // A free list laid out without its last record known takes it first.
    NullLinkInit(table.data(), &freeList, 12, kMsgDesSize, 0);
    // Leaves 10 and 11. With no tail known there is nothing to append to, so 9 goes in front of
    // them.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(SingleLinkRemoveHead(table.data(), &freeList), i);
    table[9] = Descriptor(kMsgReady);
    ASSERT_EQ(FreeMsgDes(fd, &freeList, table.data(), 9), 0);
    for (int expected : {9, 10, 11}) EXPECT_EQ(SingleLinkRemoveHead(table.data(), &freeList), expected);
    EXPECT_EQ(freeList.Num, 0);
}

class ReloadTest : public QueueFileTest {
protected:
    void SetUp() override {
        QueueFileTest::SetUp();
        // Ten empty records, all on the free list: a reload takes its slots from there.
        table_.assign(10, Descriptor(0));
        NullLinkInit(table_.data(), &free_, 10, kMsgDesSize, 0);
    }

    // Writes the records to a descriptor file as they stand (checksums given).
    void WriteFile(const std::vector<MsgDes>& records) {
        // Truncated each time, so a test can write the file several times without old records
        // behind the new ones.
        const int fd = open(Path("reload").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (const MsgDes& r : records) ASSERT_EQ(write(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
        close(fd);
    }

    // Builds a record as if stored age seconds ago. Just the number of units is set, not a chain,
    // which is enough for a reload that counts them.
    static MsgDes Valid(int32_t status, int32_t age, int32_t expire, int units) {
        MsgDes des = Descriptor(status);
        des.BegTime -= age;
        des.Expire = expire;
        des.UnitsLinkHandle.Num = units;
        // Summed last, because a change to a field after this makes the sum wrong.
        des.ChkSum = MsgDesChkSum(&des);
        return des;
    }

    std::vector<MsgDes> table_;
    LinkHead free_{};
};

TEST_F(ReloadTest, SkipsBadRecordsAndKeepsEachLifeCountingFromItsStoreTime) {
    // Its checksum is right, so it is the status alone that rules this record out.
    MsgDes status7 = Valid(7, 0, 0, 1);
    MsgDes badSum = Valid(kMsgReady, 0, 0, 1);
    badSum.ChkSum += 1;
    MsgDes unused = Valid(0, 0, 0, 0);
    WriteFile({Valid(kMsgWaiting, 100, 60, 2), status7, badSum, unused, Valid(kMsgReady, 100, 300, 1),
               Valid(kMsgReceiving, 100, 0, 1), Valid(kMsgTxPut, 100, -1, 1)});
    // Of seven records those at 0, 4, 5 and 6 are taken, into slots 0 to 3 in the file's order.
    // The last argument limits the units they may have together.
    ASSERT_EQ(ReadMsgFile(Path("reload").c_str(), table_.data(), &free_, 10, 100), 4);
    EXPECT_EQ(free_.Num, 6);
    EXPECT_EQ(table_[0].Status, kMsgWaiting);
    // Stored 100 s ago: 60 s of life ran out while the node was down, 300 s
    // leave 200, a life of 0 was out at once, none stays none.
    const auto now = static_cast<int32_t>(std::time(nullptr));
    const auto left = [&](int i) { return RemainingLife(table_[i].Expire, table_[i].BegTime, now); };
    // Out of life, yet still taken and still waiting: the reload does not drop expired messages
    // itself.
    EXPECT_EQ(table_[0].Status, kMsgWaiting);
    EXPECT_EQ(left(0), 0);
    EXPECT_EQ(table_[1].Status, kMsgReady);
    EXPECT_GE(left(1), 199);  // a second may turn during the test
    EXPECT_LE(left(1), 200);
    EXPECT_EQ(left(2), 0);
    EXPECT_EQ(table_[3].Status, kMsgTxPut);
    EXPECT_EQ(left(3), -1);
    // The records keep their stored words, old list links included.
    EXPECT_EQ(table_[0].UnitsLinkHandle.Num, 2);

    // A queue whose file does not exist has no messages; that is not a failure.
    EXPECT_EQ(ReadMsgFile(Path("missing").c_str(), table_.data(), &free_, 10, 100), 0);
}

// Each record the reload does not take is told by its place in the file
// and why, an empty one aside; each taken one by where it came from.
TEST_F(ReloadTest, TellsWhichRecordsItSkippedAndWhy) {
    MsgDes badSum = Valid(kMsgReady, 0, 0, 1);
    // Changed after the sum was taken, as a damaged byte in the file would be.
    badSum.MsgName[0] ^= 1;
    // Freed, but with a wrong sum: it is reported as damaged, while a freed record with a right
    // sum and an all-zero one pass as empty.
    MsgDes freedBadSum = Valid(0, 0, 0, 0);
    freedBadSum.ChkSum += 1;
    MsgDes zeroes{};
    WriteFile({Valid(kMsgReady, 0, 0, 1), zeroes, badSum, Valid(7, 0, 0, 1), Valid(0, 0, 0, 0), freedBadSum,
               Valid(kMsgWaiting, 0, 0, 1)});
    {  // and a record cut short at the end
        const int fd = open(Path("reload").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const MsgDes tail = Valid(kMsgReady, 0, 0, 1);
        // 100 of 432 bytes, as left by a write that did not finish. Seven whole records precede
        // it, so it counts as record 7.
        ASSERT_EQ(write(fd, &tail, 100), 100);
        close(fd);
    }
    MsgFileScan scan;
    // Records 0 and 6 are the sound ones with a message. The scan is optional and adds the places
    // to the plain count.
    ASSERT_EQ(ReadMsgFile(Path("reload").c_str(), table_.data(), &free_, 10, 100, &scan), 2);
    ASSERT_EQ(scan.taken.size(), 2u);
    EXPECT_EQ(scan.taken[0].record, 0);
    EXPECT_EQ(scan.taken[1].record, 6);
    // Slot and record number differ: the message from record 6 lies in whatever slot the free list
    // gave.
    EXPECT_EQ(table_[static_cast<size_t>(scan.taken[1].slot)].Status, kMsgWaiting);
    const std::vector<std::pair<int, DesRecordKind>> expected{{2, DesRecordKind::BadSum},
                                                              {3, DesRecordKind::BadStatus},
                                                              {5, DesRecordKind::BadSum},
                                                              {7, DesRecordKind::Truncated}};
    ASSERT_EQ(scan.skipped.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(scan.skipped[k].record, expected[k].first) << k;
        EXPECT_EQ(scan.skipped[k].kind, expected[k].second) << k;
    }
    // The skipped status is kept, so that a report can name it.
    EXPECT_EQ(scan.skipped[1].status, 7);
}

TEST_F(ReloadTest, MoreMessagesOrUnitsThanTheQueueHoldsFailAndTakeNothing) {
    WriteFile({Valid(kMsgWaiting, 0, 0, 1), Valid(kMsgWaiting, 0, 0, 1)});
    // Two messages against room for one: the load fails as a whole instead of taking the first.
    EXPECT_EQ(ReadMsgFile(Path("reload").c_str(), table_.data(), &free_, 1, 100), -1);
    EXPECT_NE(dir_.SysLogText().find("Msg is too more in [" + Path("reload") + "],Max=[1]"),
              std::string::npos);
    EXPECT_EQ(free_.Num, 10);
    // Num and Head are both as before, so no slot was taken and then forgotten.
    EXPECT_EQ(free_.Head, 0);

    WriteFile({Valid(kMsgWaiting, 0, 0, 3), Valid(kMsgWaiting, 0, 0, 3)});
    // The two messages ask for 3 + 3 units: 5 are too few, while the last call shows that exactly
    // 6 will do.
    EXPECT_EQ(ReadMsgFile(Path("reload").c_str(), table_.data(), &free_, 10, 5), -1);
    EXPECT_NE(dir_.SysLogText().find("Msg data is too more in [" + Path("reload") + "],Max=[5]"),
              std::string::npos);
    EXPECT_EQ(free_.Num, 10);
    EXPECT_EQ(ReadMsgFile(Path("reload").c_str(), table_.data(), &free_, 10, 6), 2);
}

// A queue of 8 unit heads and a descriptor whose units go into the data file.
class UnitFileTest : public QueueFileTest {
protected:
    void SetUp() override {
        QueueFileTest::SetUp();
        ASSERT_EQ(CreatDataFile(Path("data").c_str(), &fd_, 8), 0);
        Keep(fd_);
        heads_.assign(8, DataFileUnitHead{});
        // Head i in memory belongs to unit i in the file. All eight are free, and a move takes
        // them from this list.
        NullLinkInit(heads_.data(), &freeHeads_, 8, kDataFileUnitHeadSize, 0);
        // Persistent, and with an empty unit list that the moves fill.
        des_ = Descriptor(kMsgReceiving);
        des_.Log = 1;
    }

    // An in-memory chain of units with the given lengths.
    void MakeChain(const std::vector<int>& lens) {
        units_.clear();
        // The units hold 'A', 'B', 'C' and so on, so a unit in the wrong place shows by its bytes.
        for (size_t i = 0; i < lens.size(); ++i) units_.push_back(Unit(static_cast<char>('A' + i), lens[i]));
        LinkHeadInit(&chain_, static_cast<int>(units_.size()), kDataUnitSize, kDataUnitLinkOffset);
        // Added at the tail one by one, so the chain runs 0, 1, 2 and each unit's links are set by
        // the list itself.
        for (size_t i = 0; i < units_.size(); ++i) DoubleLinkAddToTail(units_.data(), &chain_, static_cast<int>(i));
    }

    DataUnit FileUnit(int i) {
        DataUnit unit;
        std::memcpy(&unit, FileBytes(Path("data")).data() + i * 1036, sizeof unit);
        return unit;
    }

    int fd_ = -1;
    std::vector<DataFileUnitHead> heads_;
    LinkHead freeHeads_{};
    MsgDes des_;
    std::vector<DataUnit> units_;
    LinkHead chain_{};
};

TEST_F(UnitFileTest, UnitsGoToTheFileWithTheirLinksAndComeBack) {
    MakeChain({1024, 1024, 500});
    // Three of the eight heads move from the free list to the descriptor's list, which leaves
    // five.
    ASSERT_EQ(MoveDataToFile(fd_, &des_, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), 0);
    EXPECT_EQ(des_.UnitsLinkHandle.Num, 3);
    EXPECT_EQ(freeHeads_.Num, 5);
    int index = des_.UnitsLinkHandle.Head;
    for (int k = 0; k < 3; ++k) {
        // The walk follows the links stored in the file and compares them with the heads in
        // memory. Both must agree, since a running queue uses the heads and a restart has the file
        // to go by.
        const DataUnit stored = FileUnit(index);
        EXPECT_EQ(std::memcmp(stored.data, units_[k].data, 1024), 0);
        EXPECT_EQ(stored.Len, units_[k].Len);
        EXPECT_EQ(stored.Prev, heads_[index].Prev);
        EXPECT_EQ(stored.Next, heads_[index].Next);
        EXPECT_EQ(heads_[index].Len, units_[k].Len);
        index = stored.Next;
    }
    // The third unit ends the chain: three steps and no fourth.
    EXPECT_EQ(index, kNoLink);

    std::vector<DataUnit> out(3);
    LinkHead list{};
    LinkHeadInit(&list, 3, kDataUnitSize, kDataUnitLinkOffset);
    // Reads by path and gives the number of units that hold data. The caller's list must have been
    // set up for the units first.
    ASSERT_EQ(ReadDataFile(Path("data").c_str(), &des_, 3, &list, out.data(), 0), 3);
    EXPECT_EQ(list.Num, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(std::memcmp(out[k].data, units_[k].data, 1024), 0);
        EXPECT_EQ(out[k].Len, units_[k].Len);
    }

    // Given back: heads free again, file units empty, the list empty.
    std::vector<MsgDes> table{des_};
    ASSERT_EQ(FreeMsgUnits(table.data(), 0, fd_, heads_.data(), &freeHeads_, nullptr, nullptr), 0);
    EXPECT_EQ(freeHeads_.Num, 8);
    EXPECT_EQ(table[0].UnitsLinkHandle.Num, 0);
    for (int i = 0; i < 8; ++i) {
        // Checks the five unused units too, so that a write at a wrong offset would show.
        const DataUnit unit = FileUnit(i);
        EXPECT_EQ(unit.Len, 0);
        EXPECT_EQ(unit.Prev, -1);
        EXPECT_EQ(unit.Next, -1);
        // The data is wiped as well, not just the length.
        EXPECT_EQ(unit.data[0], 0);
    }
}

TEST_F(UnitFileTest, TheFirstUnitsOfALongerChainGoToTheFileAndTheChainStaysWhole) {
    MakeChain({1024, 1024, 300});
    // The units are named by index here, so a part of a chain can be moved; MoveDataToFile takes
    // the chain from its head.
    const std::vector<int> first{0, 1};
    ASSERT_EQ(MoveUnitsToFile(fd_, &des_, first, &freeHeads_, heads_.data(), units_.data()), 0);
    EXPECT_EQ(des_.UnitsLinkHandle.Num, 2);
    // The whole chain can still be walked, and so given back to its pool.
    EXPECT_EQ(units_[0].Prev, kNoLink);
    // Unit 1 is the last one in the file but not in memory: it must still point to unit 2, or unit
    // 2 would be lost when the chain is given back.
    EXPECT_EQ(units_[0].Next, 1);
    EXPECT_EQ(units_[1].Prev, 0);
    EXPECT_EQ(units_[1].Next, 2);
    EXPECT_EQ(units_[2].Prev, 1);
    EXPECT_EQ(units_[2].Next, kNoLink);
}

TEST_F(UnitFileTest, ScatteredAndLongRunsOfUnitsAreWrittenAndGivenBackInOrder) {
    // 20 heads, free in an order with gaps and a run longer than one write.
    int fd = -1;
    ASSERT_EQ(CreatDataFile(Path("data20").c_str(), &fd, 20), 0);
    Keep(fd);
    std::vector<DataFileUnitHead> heads(20);
    LinkHead free{};
    LinkHeadInit(&free, 20, kDataFileUnitHeadSize, 0);
    const std::vector<int> order = {7, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 0, 19, 18};
    // Each is put in front of the others, so adding them in reverse leaves the list in the order
    // written above.
    for (auto it = order.rbegin(); it != order.rend(); ++it) ASSERT_EQ(SingleLinkAddToHead(heads.data(), &free, *it), *it);

    // They are taken lowest first, in as few runs as they allow.
    std::vector<int> taken = order;
    // Sorted they are 0, 3 to 15, 18 and 19: sixteen units in three runs.
    std::sort(taken.begin(), taken.end());
    MakeChain(std::vector<int>(order.size(), 1024));
    MsgDes des = Descriptor(kMsgReady);
    des.Log = 1;
    // Set up again because Descriptor allows for eight heads and the indexes here go up to 19.
    LinkHeadInit(&des.UnitsLinkHandle, 20, kDataFileUnitHeadSize, 0);
    const int n = static_cast<int>(order.size());
    // Takes the whole free list, so the last head is used too.
    ASSERT_EQ(MoveDataToFile(fd, &des, n, &free, heads.data(), &chain_, units_.data()), 0);
    const std::vector<char> bytes = FileBytes(Path("data20"));
    int index = des.UnitsLinkHandle.Head;
    for (int k = 0; k < n; ++k) {
        // The message's k-th unit lies in the k-th lowest place, although the free list began with
        // 7.
        ASSERT_EQ(index, taken[static_cast<size_t>(k)]);
        DataUnit stored;
        std::memcpy(&stored, bytes.data() + index * 1036, sizeof stored);
        EXPECT_EQ(std::memcmp(stored.data, units_[static_cast<size_t>(k)].data, 1024), 0) << k;
        // The links must cross the gaps: the unit at 18 has 15 as its Prev.
        EXPECT_EQ(stored.Prev, k == 0 ? kNoLink : taken[static_cast<size_t>(k) - 1]) << k;
        EXPECT_EQ(stored.Next, heads[static_cast<size_t>(index)].Next) << k;
        index = stored.Next;
    }

    // Given back, every unit is empty again and the free list hands the same
    // units out, lowest first.
    std::vector<MsgDes> table{des};
    ASSERT_EQ(FreeMsgUnits(table.data(), 0, fd, heads.data(), &free, nullptr, nullptr), 0);
    const std::vector<char> after = FileBytes(Path("data20"));
    // Units 1, 2, 16 and 17 were not on the free list and must be as empty as when the file was
    // made.
    for (int i = 0; i < 20; ++i) {
        DataUnit unit;
        std::memcpy(&unit, after.data() + i * 1036, sizeof unit);
        EXPECT_EQ(unit.Len, 0) << i;
        EXPECT_EQ(unit.Next, -1) << i;
        EXPECT_EQ(unit.data[5], 0) << i;
    }
    // The order is now sorted, not the 7, 3, 4 from before, so the next message finds its units
    // side by side.
    for (const int expected : taken) EXPECT_EQ(SingleLinkRemoveHead(heads.data(), &free), expected);
}

TEST_F(UnitFileTest, AChainThatIsNotOneOrTooFewHeadsTakeNothing) {
    MakeChain({1024, 1024, 500});
    // Nine units are asked of a chain of three, with eight heads free.
    EXPECT_EQ(MoveDataToFile(fd_, &des_, 9, &freeHeads_, heads_.data(), &chain_, units_.data()), -1);
    // A link outside the units: following it would read past the end of the chain's memory.
    units_[1].Next = 17;
    EXPECT_EQ(MoveDataToFile(fd_, &des_, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), -1);
    units_[1].Next = 0;  // back to the first: a loop
    EXPECT_EQ(MoveDataToFile(fd_, &des_, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), -1);
    // The chain is checked before any head is taken, so after three refusals all eight are still
    // free and the descriptor's list is empty.
    EXPECT_EQ(freeHeads_.Num, 8);
    EXPECT_EQ(des_.UnitsLinkHandle.Num, 0);

    // This chain is sound and has the nine units asked for, but there are just eight heads.
    MakeChain({1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1});
    EXPECT_EQ(MoveDataToFile(fd_, &des_, 9, &freeHeads_, heads_.data(), &chain_, units_.data()), -1);
    EXPECT_EQ(freeHeads_.Num, 8);

    // Nothing of the refused walks stays behind: a sound chain through the
    // same units is taken.
    MakeChain({1024, 1024, 500});
    EXPECT_EQ(MoveDataToFile(fd_, &des_, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), 0);
    EXPECT_EQ(des_.UnitsLinkHandle.Num, 3);
}

// The chain's units go to the file as they lie, with the file's links for
// the write: afterwards the chain is as it was, bytes and links. Free heads
// that end before their count take nothing.
TEST_F(UnitFileTest, TheChainIsLeftAsItWasAndHeadsThatEndEarlyTakeNothing) {
    MakeChain({1024, 1024, 500});
    // A copy of bytes and links, to compare with after the move.
    const std::vector<DataUnit> chain = units_;
    ASSERT_EQ(MoveDataToFile(fd_, &des_, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), 0);
    EXPECT_EQ(std::memcmp(units_.data(), chain.data(), sizeof(DataUnit) * chain.size()), 0);
    // The file's link comes from the head, not from the chain's unit, whose own links were put
    // back after the write.
    EXPECT_EQ(FileUnit(des_.UnitsLinkHandle.Head).Next, heads_[des_.UnitsLinkHandle.Head].Next);

    // The free list is linked through Prev. Heads 0 to 2 are in use, so this leaves 3 and 4
    // reachable while the count still says five.
    heads_[4].Prev = kNoLink;  // the free heads: 3 4, then nothing
    const LinkHead freeBefore = freeHeads_;
    MsgDes other = Descriptor(kMsgReceiving);
    EXPECT_EQ(MoveDataToFile(fd_, &other, 3, &freeHeads_, heads_.data(), &chain_, units_.data()), -1);
    EXPECT_NE(dir_.SysLogText().find("MoveDataToFile: no free unit head!"), std::string::npos);
    EXPECT_EQ(other.UnitsLinkHandle.Num, 0);
    EXPECT_EQ(other.UnitsLinkHandle.Head, kNoLink);
    // Nothing is taken until three heads have been found, so count and head are the same
    // afterwards.
    EXPECT_EQ(std::memcmp(&freeHeads_, &freeBefore, sizeof freeBefore), 0);
    EXPECT_EQ(std::memcmp(units_.data(), chain.data(), sizeof(DataUnit) * chain.size()), 0);
}

TEST_F(UnitFileTest, InfoAndDataGoStraightIntoUnits) {
    ZORMSG_INFO info{};
    std::strcpy(info.QueName, "Q1");
    std::vector<char> data(1000, 'x');
    // The info's 308 bytes and 1000 of data make 1308: a full unit of 1024, with 716 bytes of the
    // data in it, and a second of 284.
    ASSERT_EQ(zcli_MoveDataToFile(fd_, &des_, &freeHeads_, heads_.data(), &info, data.data(), 1000), 0);
    ASSERT_EQ(des_.UnitsLinkHandle.Num, 2);
    const DataUnit first = FileUnit(des_.UnitsLinkHandle.Head);
    EXPECT_EQ(first.Len, 1024);
    EXPECT_EQ(std::memcmp(first.data, &info, sizeof info), 0);
    // The data starts right behind the info, without a gap.
    EXPECT_EQ(first.data[308], 'x');
    const DataUnit second = FileUnit(first.Next);
    EXPECT_EQ(second.Len, 1000 + 308 - 1024);
    EXPECT_EQ(second.Next, kNoLink);

    MsgDes other = Descriptor(kMsgReceiving);
    // 7168 bytes and the info make 7476, which needs eight units. Six heads are free, so the call
    // gives -2 and takes none.
    std::vector<char> big(7 * 1024);
    EXPECT_EQ(zcli_MoveDataToFile(fd_, &other, &freeHeads_, heads_.data(), &info, big.data(), 7 * 1024), -2);
    EXPECT_EQ(freeHeads_.Num, 6);
    // Without data the info still takes a unit of its own, since a message's first unit must hold
    // it.
    EXPECT_EQ(zcli_MoveDataToFile(fd_, &other, &freeHeads_, heads_.data(), &info, nullptr, 0), 0);
    EXPECT_EQ(FileUnit(other.UnitsLinkHandle.Head).Len, 308);
}

TEST_F(UnitFileTest, ReloadOfAPartlyReceivedMessageKeepsWholeBlocks) {
    // Five units stored, only three received so far.
    MakeChain({1024, 1024, 1024, 0, 0});
    ASSERT_EQ(MoveDataToFile(fd_, &des_, 5, &freeHeads_, heads_.data(), &chain_, units_.data()), 0);
    des_.udtype = 5;
    // A block has two units. Three received units are one whole block and half of the next, so
    // rounding down keeps two.
    des_.Rcv.SndBlkSize = 2;

    struct Case {
        const char* what;
        int flag;
        int udtype;
        int count;
    };
    const Case cases[] = {
        {"receive side, buffer message: whole blocks", 1, 5, 2},
        {"no rounding asked", 0, 5, 3},
        {"a file message is not rounded", 1, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        des_.udtype = c.udtype;
        // Fresh units for each case, so that nothing read before can stand in for what this read
        // leaves out.
        std::vector<DataUnit> out(5);
        LinkHead list{};
        LinkHeadInit(&list, 5, kDataUnitSize, kDataUnitLinkOffset);
        ASSERT_EQ(ReadDataFile(Path("data").c_str(), &des_, 5, &list, out.data(), c.flag), c.count);
        // The list keeps its five units even where two count as received; the rest wait there for
        // what is still to come.
        EXPECT_EQ(list.Num, 5);
        // With rounding the third unit's length must be cleared too, or the half block would still
        // look received.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(out[k].Len, k < c.count ? 1024 : 0) << k;
    }

    std::vector<DataUnit> out(5);
    LinkHead list{};
    LinkHeadInit(&list, 5, kDataUnitSize, kDataUnitLinkOffset);
    // The descriptor promises units, so a missing data file is an error here, unlike a missing
    // descriptor file.
    EXPECT_EQ(ReadDataFile(Path("nofile").c_str(), &des_, 5, &list, out.data(), 1), -1);
    EXPECT_NE(dir_.SysLogText().find("ReadDataFile: fopen [" + Path("nofile") + "] error."), std::string::npos);
}

TEST_F(UnitFileTest, AFirstUnitShorterThanTheInfoRestoresNothing) {
    // 200 bytes cannot hold the info of 308, so the message is unusable and its full second unit
    // does not count either.
    MakeChain({200, 1024});
    ASSERT_EQ(MoveDataToFile(fd_, &des_, 2, &freeHeads_, heads_.data(), &chain_, units_.data()), 0);
    std::vector<DataUnit> out(2);
    LinkHead list{};
    LinkHeadInit(&list, 2, kDataUnitSize, kDataUnitLinkOffset);
    EXPECT_EQ(ReadDataFile(Path("data").c_str(), &des_, 2, &list, out.data(), 0), 0);
}

// A message segment over plain memory: receive queue 0 Buff, receive queue 1
// Disk, send queue 0 Disk; one message each, its first unit at index 1.
class FirstUnitTest : public QueueFileTest {
protected:
    void SetUp() override {
        QueueFileTest::SetUp();
        // Before the view's pointers are set below; a reset after that would drop them.
        ResetIpcHandles();
        head_.RcvQueNum = 2;
        head_.RcvMsgDesNum = 4;
        head_.RcvUnitHeadNum = 4;
        head_.DataUnitNum = 4;
        head_.SndQueNum = 1;
        head_.SndMsgDesNum = 2;
        head_.SndUnitHeadNum = 4;
        for (RecvQueueRecord& r : recv_) {
            // These sizes bound the lookups: two messages and four units to a queue. The tests go
            // just past both.
            r.QueRecordNum = 2;
            r.QueSpaceSize = 4;
        }
        recv_[1].QueSaveMode = 1;
        // The queues share one descriptor table. Queue 0 has records 0 and 1, so message 0 of
        // queue 1 is record 2.
        rcvQ_[1].MsgDesPtr = 2;
        send_[0].QueRecordNum = 2;
        send_[0].QueSpaceSize = 4;
        send_[0].QueSaveMode = 1;
        sndQ_[0].InUse = 1;
        for (MsgDes& d : rcvDes_) d = Descriptor(kMsgReady);
        for (MsgDes& d : sndDes_) d = Descriptor(kMsgWaiting);
        // The first unit is at 1, so that a lookup which took index 0 regardless would find an
        // empty unit and fail.
        rcvDes_[0].UnitsLinkHandle.Head = 1;
        rcvDes_[2].UnitsLinkHandle.Head = 1;
        sndDes_[0].UnitsLinkHandle.Head = 1;
        std::memset(dataUnits_, 0, sizeof dataUnits_);

        int fd = -1;
        ASSERT_EQ(CreatDataFile(Path("zor_rcvdata_D").c_str(), &fd, 4), 0);
        // Closed again because the lookups open the file themselves, by the path stored in the
        // queue's row.
        close(fd);
        std::snprintf(rcvQ_[1].DataFile, sizeof rcvQ_[1].DataFile, "%s", Path("zor_rcvdata_D").c_str());
        ASSERT_EQ(CreatDataFile(Path("zor_snddata_S").c_str(), &fd, 4), 0);
        close(fd);
        std::snprintf(sndQ_[0].DataFile, sizeof sndQ_[0].DataFile, "%s", Path("zor_snddata_S").c_str());

        // The pointers lead into this object; the base class's TearDown resets them before the
        // members are gone.
        MsgShmView& msg = View().Msg;
        msg.Head = &head_;
        msg.RcvQTbl = rcvQ_;
        msg.RecvQueue = recv_;
        msg.RcvMsgDes = rcvDes_;
        msg.DataUnitTbl = dataUnits_;
        msg.RcvFileUnitHead = reinterpret_cast<std::byte*>(rcvHeads_);
        msg.SndQ = sndQ_;
        msg.SendQueue = send_;
        msg.SndMsgDes = sndDes_;
        msg.SndFileUnitHead = reinterpret_cast<std::byte*>(sndHeads_);
    }

    static void Fill(DataUnit& unit, const char* queName, const std::string& content) {
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, queName);
        std::memset(&unit, 0, sizeof unit);
        std::memcpy(unit.data, &info, sizeof info);
        // A unit's first 308 bytes are the info and the content follows, so it may have at most
        // 716 bytes. Len counts both.
        std::memcpy(unit.data + 308, content.data(), content.size());
        unit.Len = 308 + static_cast<int>(content.size());
    }

    // Puts the message's first unit into the data file and its head.
    void StoreInFile(const std::string& path, DataFileUnitHead* heads, const std::string& content) {
        DataUnit unit;
        Fill(unit, "DISKQ", content);
        // A chain of one unit, with no link either way.
        unit.Prev = unit.Next = kNoLink;
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Written as unit 1, the place the descriptors' Head points to.
        ASSERT_EQ(WriteDataToFile(fd, &unit, sizeof unit, 1, 0), 0);
        close(fd);
        // The head in memory must say the same as the unit in the file, just as a move into the
        // file would leave them.
        heads[1] = {kNoLink, kNoLink, unit.Len};
    }

    std::string RcvPath(int q) {
        // "refused" keeps a failed lookup apart from any path and lets both outcomes stand in one
        // table column.
        char path[512];
        return GetFNameInUnitData(q, 0, path, 1) == 0 ? std::string(path) : std::string("refused");
    }

    MsgShmHead head_{};
    RcvQ rcvQ_[2]{};
    RecvQueueRecord recv_[2]{};
    MsgDes rcvDes_[4];
    DataUnit dataUnits_[4];
    DataFileUnitHead rcvHeads_[4]{};
    SND_Q sndQ_[1]{};
    SendQueueRecord send_[1]{};
    MsgDes sndDes_[2];
    DataFileUnitHead sndHeads_[4]{};
};

TEST_F(FirstUnitTest, InfoOfAMessageInMemoryAndOnDisk) {
    Fill(dataUnits_[1], "BUFFQ", "");
    int fd = 0;
    const ZORMSG_INFO* info = GetMsgInfoInRcvQ(0, 0, &fd);
    ASSERT_NE(info, nullptr);
    // For a message in memory the pointer leads into the unit itself and is no copy, and no file
    // is opened, so fd stays 0.
    EXPECT_EQ(static_cast<const void*>(info), static_cast<const void*>(dataUnits_[1].data));
    EXPECT_EQ(fd, 0);

    StoreInFile(Path("zor_rcvdata_D"), rcvHeads_, "x");
    info = GetMsgInfoInRcvQ(1, 0, &fd);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->QueName, "DISKQ");
    EXPECT_GT(fd, 0);
    // The lookup on disk leaves the data file open and passes the descriptor to the caller, who
    // has to close it.
    Keep(fd);

    StoreInFile(Path("zor_snddata_S"), sndHeads_, "y");
    int sndFd = 0;
    info = GetMsgInfoInSndQ(0, 0, &sndFd);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->QueName, "DISKQ");
    Keep(sndFd);

    // Two receive queues and two messages each: index 2 is the first outside in both calls.
    EXPECT_EQ(GetMsgInfoInRcvQ(2, 0, &fd), nullptr);
    EXPECT_EQ(GetMsgInfoInRcvQ(0, 2, &fd), nullptr);
    // The queue's space is four units. The link comes from a record and is checked before it is
    // used as an index.
    rcvDes_[0].UnitsLinkHandle.Head = 9;  // a link outside the queue
    EXPECT_EQ(GetMsgInfoInRcvQ(0, 0, &fd), nullptr);
    std::snprintf(sndQ_[0].DataFile, sizeof sndQ_[0].DataFile, "%s", Path("gone").c_str());
    int goneFd = 0;
    EXPECT_EQ(GetMsgInfoInSndQ(0, 0, &goneFd), nullptr);
    EXPECT_NE(dir_.SysLogText().find("GetMsgInfoInSndQ: fopen data file error, SndQIdx = 0, MsgDesIdx = 0"),
              std::string::npos);
}

TEST_F(FirstUnitTest, ReceivedFileNamesAreCheckedBeforeUse) {
    const std::string files = Env().RcvFilesDir;
    struct Case {
        const char* stored;
        std::string path;
    };
    // Backslashes count as separators, so dir\a.txt lands in a subdirectory and ..\x is seen to
    // climb out. A name with a root, a drive, a "." or ".." step, or nothing in it is refused.
    const Case cases[] = {
        {"a.txt", files + "/a.txt"},
        {"dir\\a.txt", files + "/dir/a.txt"},
        {"../../etc/passwd", "refused"},
        {"..\\x", "refused"},
        {"/etc/passwd", "refused"},
        {"c:\\windows\\x", "refused"},
        {"", "refused"},
        {"a/./b", "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Fill(dataUnits_[1], "BUFFQ", c.stored);
        EXPECT_EQ(RcvPath(0), c.path);
        // The same name goes through memory and then through the file, as both kinds of queue must
        // judge it alike.
        StoreInFile(Path("zor_rcvdata_D"), rcvHeads_, c.stored);
        EXPECT_EQ(RcvPath(1), c.path);
    }
    char small[8];
    Fill(dataUnits_[1], "BUFFQ", "a-long-name.txt");
    // A path that does not fit is refused and not cut, as a cut one would name another file.
    EXPECT_EQ(GetFNameInUnitData(0, 0, small, 1), -1);
}

TEST_F(FirstUnitTest, SendSideNameIsTheQuotedSource) {
    // The content holds two quoted names, and the first is the one wanted. Its drive and root are
    // accepted, since this side names a file of its own, and backslashes become slashes.
    StoreInFile(Path("zor_snddata_S"), sndHeads_, "\"c:\\in\\x.txt\" \"x.txt\"");
    char path[256];
    ASSERT_EQ(GetFNameInUnitData(0, 0, path, 0), 0);
    EXPECT_STREQ(path, "c:/in/x.txt");
    StoreInFile(Path("zor_snddata_S"), sndHeads_, "\"unclosed");
    EXPECT_EQ(GetFNameInUnitData(0, 0, path, 0), -1);
}

TEST_F(FirstUnitTest, TheReceivingSuffixIsRemovedOnce) {
    // Buff queue: ".zorb!".
    Fill(dataUnits_[1], "BUFFQ", "a.txt.zorb!");
    ASSERT_EQ(RmvPfOfFNameInRcvQ(0, 0), 0);
    // The suffix is removed by shortening Len: "a.txt.zorb!" has 11 characters, and without the
    // six of ".zorb!" 5 remain.
    EXPECT_EQ(dataUnits_[1].Len, 308 + 5);
    EXPECT_EQ(RcvPath(0), Env().RcvFilesDir + "/a.txt");
    // A second call finds no suffix and succeeds without a change, so repeating the step does no
    // harm.
    ASSERT_EQ(RmvPfOfFNameInRcvQ(0, 0), 0);  // nothing more to remove
    EXPECT_EQ(dataUnits_[1].Len, 308 + 5);
    Fill(dataUnits_[1], "BUFFQ", "a.txt.zord!");  // the other queue kind's suffix
    ASSERT_EQ(RmvPfOfFNameInRcvQ(0, 0), 0);
    EXPECT_EQ(dataUnits_[1].Len, 308 + 11);
    Fill(dataUnits_[1], "BUFFQ", ".zorb!");  // nothing would be left
    // Removing it would leave an empty name, so the call fails and Len stays at 308 + 6.
    EXPECT_EQ(RmvPfOfFNameInRcvQ(0, 0), -1);
    EXPECT_EQ(dataUnits_[1].Len, 308 + 6);
    EXPECT_NE(dir_.SysLogText().find("RmvPfOfFNameInRcvQ error."), std::string::npos);

    // Disk queue: ".zord!", the head rewritten in the file.
    StoreInFile(Path("zor_rcvdata_D"), rcvHeads_, "b.txt.zord!");
    ASSERT_EQ(RmvPfOfFNameInRcvQ(1, 0), 0);
    // The length changes in the head in memory and in the unit in the file; if just one did, a
    // restart would see another name.
    EXPECT_EQ(rcvHeads_[1].Len, 308 + 5);
    DataUnit stored;
    std::memcpy(&stored, FileBytes(Path("zor_rcvdata_D")).data() + 1036, sizeof stored);
    EXPECT_EQ(stored.Len, 308 + 5);
    // Rewriting the unit's words must not disturb its links.
    EXPECT_EQ(stored.Next, kNoLink);
    EXPECT_EQ(RcvPath(1), Env().RcvFilesDir + "/b.txt");
}

// A file of the test's own, gone from the directory from the start.
struct TempFile {
    TempFile() {
        char path[] = "/tmp/zor_filerun_XXXXXX";
        fd = mkstemp(path);
        // The open descriptor keeps the file alive, so it disappears with the close even when a
        // test stops early.
        if (fd >= 0) unlink(path);
    }
    ~TempFile() {
        if (fd < 0) return;
        // Mappings are kept by descriptor number, which the next file may get, so the mapping has
        // to go before the close.
        UnmapQueueFile(fd);
        close(fd);
    }
    // A copy would close the same descriptor twice.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int fd = -1;
};

}  // namespace

// Units that follow each other wait for one write up to the run's limit: a
// whole 64 KiB message with its units' heads where the caller allows it, in
// pieces of at most 64 KiB otherwise.
TEST(FileRunTest, UnitsWaitForOneWriteUpToTheRunsLimit) {
    const TempFile file;
    const int fd = file.fd;
    ASSERT_GE(fd, 0);
    // 65 units of 1036 bytes are 67340: more than 64 KiB and less than the 128 KiB of the first
    // round.
    const int units = 65;  // 64 KiB of data and the message's info
    std::vector<char> unit(kDataUnitSize);
    // The file's size tells how much has been written, without a look into the run.
    const auto sizeNow = [fd] {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    };
    for (const std::size_t most : {std::size_t{128} << 10, FileRun::kMostBytes}) {
        // Emptied for each limit, or the second round would find the first one's size.
        ASSERT_EQ(ftruncate(fd, 0), 0);
        std::vector<char> kept;
        FileRun run(fd, kept, most);
        for (int k = 0; k < units; ++k) {
            // The same buffer is refilled for each unit, so a run that kept pointers instead of
            // bytes would write the last letter everywhere.
            std::fill(unit.begin(), unit.end(), static_cast<char>('a' + k % 26));
            ASSERT_TRUE(run.Add(int64_t{k} * kDataUnitSize, unit));
        }
        // Written so far: nothing with the larger limit, whole pieces with the default.
        const int64_t written = sizeNow();
        if (most > FileRun::kMostBytes)
            EXPECT_EQ(written, 0);
        else
            EXPECT_TRUE(written > 0 && written <= static_cast<int64_t>(most)) << written;
        // What still waits in the run gets to the file here.
        ASSERT_TRUE(run.Flush());
        std::vector<char> back(static_cast<std::size_t>(units) * kDataUnitSize);
        ASSERT_EQ(ReadAt(fd, back.data(), back.size(), 0), 0);
        for (int k = 0; k < units; ++k)
            EXPECT_EQ(back[static_cast<std::size_t>(k) * kDataUnitSize + 7], static_cast<char>('a' + k % 26)) << k;
    }
}

namespace {

struct Piece {
    int64_t offset;
    char fill;
    std::size_t length;
};

// Many small pieces given back to front: more than a run keeps at once.
std::vector<Piece> Backwards(int count) {
    std::vector<Piece> pieces;
    // For 600 pieces the offsets go from 5990 down to 0 in steps of ten, so each piece lies just
    // before the one added last.
    for (int k = count - 1; k >= 0; --k) pieces.push_back({int64_t{k} * 10, static_cast<char>('a' + k % 26), 10});
    return pieces;
}

}  // namespace

// Pieces land in their places whatever order they come in, side by side or
// with gaps between them; where two overlap the one added last wins, as it
// would with one write per piece, also when some go straight into a mapping.
TEST(FileRunTest, PiecesInAnyOrderLandInTheirPlacesAndTheLastAddedWins) {
    // In the overlapping case the bytes must come out as a for 0 to 19, c to 29, a to 49, b to 139
    // and d to 169: a later piece covers an earlier one just where they meet.
    const std::vector<std::pair<const char*, std::vector<Piece>>> cases = {
        {"in order", {{0, 'a', 100}, {100, 'b', 50}, {150, 'c', 7}}},
        {"back to front", {{200, 'c', 100}, {100, 'b', 100}, {0, 'a', 100}}},
        {"scattered with gaps", {{1036, 'b', 1036}, {5000, 'e', 12}, {0, 'a', 1036}, {3108, 'd', 1036}}},
        {"overlapping", {{0, 'a', 100}, {50, 'b', 100}, {20, 'c', 10}, {140, 'd', 30}}},
        {"the same place twice", {{300, 'a', 40}, {0, 'x', 10}, {300, 'b', 40}}},
        {"an earlier place added later over a piece", {{50, 'a', 100}, {0, 'b', 100}}},
        {"more pieces than a run holds", Backwards(600)},
    };
    for (const auto& [name, pieces] : cases) for (const bool mapped : {false, true}) {
        SCOPED_TRACE(std::string(name) + (mapped ? ", mapped" : ""));
        TempFile file;
        ASSERT_GE(file.fd, 0);
        std::vector<char> expected;
        if (mapped) {
            // Mapped in part: a run's pieces go into the mapping or, past
            // its end, through the descriptor, and still land as added.
            expected.resize(120, '\0');
            // Written and not merely extended, because a file with holes is not mapped. With 120
            // bytes mapped, the piece at 100 with length 50 crosses the mapping's end.
            ASSERT_EQ(WriteAt(file.fd, expected.data(), expected.size(), 0), 0);
            ASSERT_TRUE(MapQueueFile(file.fd));
        }
        // The run keeps its bytes in this buffer, so the buffer is declared outside and outlives
        // it.
        std::vector<char> kept;
        {
            FileRun run(file.fd, kept);
            for (const Piece& piece : pieces) {
                const std::vector<char> bytes(piece.length, piece.fill);
                ASSERT_TRUE(run.Add(piece.offset, bytes));
                const auto end = static_cast<std::size_t>(piece.offset) + piece.length;
                // The expected bytes are built as one write per piece would do it: growth fills
                // gaps with zeros, as a file does, and the later piece overwrites.
                if (expected.size() < end) expected.resize(end, '\0');
                std::fill_n(expected.begin() + piece.offset, piece.length, piece.fill);
            }
            ASSERT_TRUE(run.Flush());
        }
        std::vector<char> back(expected.size());
        ASSERT_EQ(ReadAt(file.fd, back.data(), back.size(), 0), 0);
        EXPECT_EQ(back, expected);
    }
}

// A chain's units come back in the chain's order, each with its Len from its
// head (bounded), however the chain runs through the file: backwards, with
// a unit twice, and longer than one slice of the read.
TEST(FileRunTest, ReadUnitsComeBackInTheChainsOrder) {
    TempFile file;
    ASSERT_GE(file.fd, 0);
    const int count = 300;
    std::vector<DataFileUnitHead> heads(count);
    for (int i = 0; i < count; ++i) {
        // The fill runs from 1 to 250, so a unit that was not read, and is still zero, cannot
        // pass.
        DataUnit unit = Unit(static_cast<char>(i % 250 + 1), 0);
        // Prev serves as a name tag here: it tells which unit of the file arrived in a place.
        unit.Prev = i;
        ASSERT_EQ(WriteAt(file.fd, &unit, sizeof unit, int64_t{i} * kDataUnitSize), 0);
        // The file says Len 0 throughout, so the lengths can come just from the heads. Head 7
        // claims 5000, which must be cut to the 1024 a unit holds.
        heads[static_cast<std::size_t>(i)].Len = i == 7 ? 5000 : i;
    }
    std::vector<int> backwards(count);
    for (int i = 0; i < count; ++i) backwards[static_cast<std::size_t>(i)] = count - 1 - i;
    // A run in order, a mix of short runs both ways, a unit wanted twice, and all 300 from the
    // back, which is more than one slice.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3}, {9, 3, 4, 5, 0, 8, 7, 6}, {12, 12, 11, 13}, backwards,
    };
    for (const auto& order : orders) {
        std::vector<DataUnit> out(order.size());
        ASSERT_TRUE(ReadUnitsAt(file.fd, order, heads, out));
        for (std::size_t k = 0; k < order.size(); ++k) {
            const int unit = order[k];
            EXPECT_EQ(out[k].Prev, unit) << k;
            EXPECT_EQ(out[k].data[100], static_cast<char>(unit % 250 + 1)) << k;
            EXPECT_EQ(out[k].Len, unit == 7 ? 1024 : unit) << k;
        }
    }
    std::vector<DataUnit> out(3);
    // count is the first index past the heads. The read refuses that, a negative index, and more
    // units than out has room for.
    EXPECT_FALSE(ReadUnitsAt(file.fd, std::vector<int>{1, count, 2}, heads, out));
    EXPECT_FALSE(ReadUnitsAt(file.fd, std::vector<int>{1, -1}, heads, out));
    EXPECT_FALSE(ReadUnitsAt(file.fd, std::vector<int>{1, 2, 3, 4}, heads, out));
}

namespace {

// A named scratch file of n bytes, removed at the end.
struct NamedFile {
    explicit NamedFile(std::size_t n) {
        char name[] = "/tmp/zor_mapped_XXXXXX";
        fd = mkstemp(name);
        path = name;
        const std::vector<char> zeros(n, '\0');
        // The zeros are really written, since a file that was just extended has holes and would
        // not be mapped.
        if (fd >= 0 && WriteAt(fd, zeros.data(), zeros.size(), 0) != 0) fd = -1;
    }
    ~NamedFile() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
    }
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;
    int fd = -1;
    std::string path;
};

}  // namespace

// A mapped queue file is one file with what other processes read and write
// through their descriptors; what is larger than a page, or reaches past its
// mapped end, still goes through the descriptor, and the file grows; once the
// mapping is dropped, a file opened later on the same descriptor number gets
// the writes, not the old pages. A file with holes is not mapped.
TEST(MappedFileTest, MappedWritesAndReadsAreTheFilesAndEndWithTheMapping) {
    // 8288 bytes, which is more than two pages, so unit 1 can be written through the mapping well
    // inside the file.
    const std::size_t size = 8 * kDataUnitSize;
    NamedFile file(size);
    ASSERT_GE(file.fd, 0);
    ASSERT_TRUE(MapQueueFile(file.fd));
    NamedFile holes(0);
    // The same size, but with no block behind it.
    ASSERT_EQ(ftruncate(holes.fd, static_cast<off_t>(size)), 0);
    EXPECT_FALSE(MapQueueFile(holes.fd));
    // A second descriptor without a mapping stands for another process.
    const int other = open(file.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);

    const std::vector<char> unit(kDataUnitSize, 'u');
    ASSERT_EQ(WriteAt(file.fd, unit.data(), unit.size(), kDataUnitSize), 0);
    std::vector<char> seen(unit.size());
    // Written through the mapping and read by a plain pread: both must see the same pages.
    ASSERT_EQ(pread(other, seen.data(), seen.size(), kDataUnitSize), static_cast<ssize_t>(seen.size()));
    EXPECT_EQ(seen, unit);

    const std::vector<char> theirs(100, 't');
    ASSERT_EQ(pwrite(other, theirs.data(), theirs.size(), 10), static_cast<ssize_t>(theirs.size()));
    std::vector<char> back(theirs.size());
    iovec into{back.data(), back.size()};
    // The other way round: what came through the other descriptor is visible in the mapping
    // without mapping again.
    ASSERT_TRUE(MappedRead(file.fd, 10, std::span(&into, 1)));
    EXPECT_EQ(back, theirs);

    // More than a page, or past the end: through the descriptor.
    const std::vector<char> pages(4097, 'p');
    iovec large{const_cast<char*>(pages.data()), pages.size()};
    EXPECT_FALSE(MappedWrite(file.fd, 0, std::span(&large, 1)));
    iovec past{const_cast<char*>(unit.data()), unit.size()};
    // False tells the caller to use the descriptor, and WriteAt below does that: the same write
    // then succeeds.
    EXPECT_FALSE(MappedWrite(file.fd, static_cast<int64_t>(size) - 10, std::span(&past, 1)));
    ASSERT_EQ(WriteAt(file.fd, unit.data(), unit.size(), static_cast<int64_t>(size) - 10), 0);
    struct stat st {};
    ASSERT_EQ(fstat(other, &st), 0);
    // 8288 - 10 + 1036 = 9314: the file has grown past the size that was mapped.
    EXPECT_EQ(st.st_size, static_cast<off_t>(size - 10 + unit.size()));
    ASSERT_EQ(ReadAt(file.fd, seen.data(), seen.size(), static_cast<int64_t>(size) - 10), 0);
    EXPECT_EQ(seen, unit);
    close(other);

    // The same number, another file.
    const int number = file.fd;
    // Dropped while the number still belongs to this file; after the close it may mean another
    // one.
    UnmapQueueFile(number);
    close(file.fd);
    // Keeps the destructor from closing the number again, which by then belongs to the next file.
    file.fd = -1;
    NamedFile next(size);
    // The system gives out the lowest free number, so the new file gets the old one; the rest of
    // the test depends on it.
    ASSERT_EQ(next.fd, number);
    ASSERT_EQ(WriteAt(next.fd, theirs.data(), theirs.size(), 0), 0);
    const std::vector<char> nextBytes = FileBytes(next.path);
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), nextBytes.begin()));
    const std::vector<char> oldBytes = FileBytes(file.path);
    // The earlier bytes went in at offset 10, so the old file still starts with ten zeros. A write
    // through a mapping that had stayed behind would have put 't' there.
    EXPECT_TRUE(std::all_of(oldBytes.begin(), oldBytes.begin() + 10, [](char c) { return c == '\0'; }));
}
