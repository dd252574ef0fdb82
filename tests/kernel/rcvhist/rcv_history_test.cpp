// The receive history's store on a node made by the start command: a check
// entry finds its message wherever the sender last put it and moves it to
// the sender's slot in memory and in zor_rcv_msg alike; requests and checks
// beyond the tables' bounds are refused; a full table takes no new sender.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvhist/rcv_history.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

using namespace kerneltest;

constexpr int kHistoryRows = 3;     // NetSndQueNum of the test configuration
constexpr int kEntriesPerRow = 5;   // RcvHistoryMsgNum

class ReceiveHistory : public NodeTest {};

ZORMSG_ID Id(std::uint16_t id) { return ZORMSG_ID{4242, id, 7}; }

// The entry k of history row rcvIdx as zor_rcv_msg holds it.
RCV_MSG EntryInFile(int rcvIdx, int k) {
    RCV_MSG entry{};
    const int fd = ::open(View().RcvMsgFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const off_t at = (off_t{rcvIdx} * kEntriesPerRow + k) * static_cast<off_t>(sizeof entry);
    EXPECT_EQ(::pread(fd, &entry, sizeof entry, at), static_cast<ssize_t>(sizeof entry));
    ::close(fd);
    return entry;
}

bool Names(const RCV_MSG& entry, std::uint16_t id) {
    return entry.MsgSingleId.time == 4242 && entry.MsgSingleId.id == id && entry.MsgSingleId.rgsLoc == 7;
}

// Row rcvIdx holds message id k + 1 at each entry k, all written.
void FillRow(int rcvIdx) {
    for (int k = 0; k < kEntriesPerRow; ++k) {
        RCV_MSG& e = *RcvMsgRow(rcvIdx, k);
        e.MsgSingleId = Id(static_cast<std::uint16_t>(k + 1));
        e.MsgReqTime = 100 + k;
        e.Status = kRcvReceived;
        ASSERT_EQ(WriteRcvMsg(rcvIdx, k), 0);
    }
}

TEST_F(ReceiveHistory, ACheckEntryFindsItsMessageAndMovesItToTheSendersSlotInMemoryAndFile) {
    InNode([] {
        const int rcvIdx = GetRcvIdx("UP", "SQ", "RQD");
        ASSERT_EQ(rcvIdx, 0);
        const struct {
            const char* name;
            std::int32_t sndMsgIdx;  // where the sender says the message is
            std::uint16_t id;        // the message asked about
            int foundAt;             // entry returned, -1 none
            int swappedWith;         // the other position, -1 no swap
        } cases[] = {
            {"in place", 2, 3, 2, -1},
            {"moved up", 0, 4, 0, 3},
            {"moved down", 4, 1, 4, 0},
            {"unknown message", 1, 99, -1, -1},
            {"slot beyond the row", kEntriesPerRow, 1, -1, -1},
            {"negative slot", -1, 1, -1, -1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            FillRow(rcvIdx);
            MSG_CHECK entry{};
            entry.SndMsgIdx = c.sndMsgIdx;
            entry.MsgSingleId = Id(c.id);
            const RCV_MSG* found = GetRcvMsg(rcvIdx, entry);
            if (c.foundAt < 0) {
                EXPECT_EQ(found, nullptr);
                for (int k = 0; k < kEntriesPerRow; ++k) EXPECT_TRUE(Names(EntryInFile(rcvIdx, k), k + 1)) << k;
                continue;
            }
            ASSERT_EQ(found, RcvMsgRow(rcvIdx, c.foundAt));
            EXPECT_TRUE(Names(*found, c.id));
            EXPECT_EQ(found->MsgReqTime, 100 + c.id - 1);  // the whole entry moved
            // Both positions are written back; the others are untouched.
            EXPECT_TRUE(Names(EntryInFile(rcvIdx, c.foundAt), c.id));
            for (int k = 0; k < kEntriesPerRow; ++k) {
                if (k == c.foundAt) continue;
                const std::uint16_t expected = k == c.swappedWith ? static_cast<std::uint16_t>(c.foundAt + 1)
                                                                  : static_cast<std::uint16_t>(k + 1);
                EXPECT_TRUE(Names(*RcvMsgRow(rcvIdx, k), expected)) << k;
                EXPECT_TRUE(Names(EntryInFile(rcvIdx, k), expected)) << k;
            }
        }
    });
}

TEST_F(ReceiveHistory, RowsAndRequestsBeyondTheTablesAreRefused) {
    InNode([] {
        EXPECT_EQ(RcvHistoryCount(), kHistoryRows);
        EXPECT_EQ(RcvMsgsPerHistory(), kEntriesPerRow);
        EXPECT_EQ(RcvHistoryRow(-1), nullptr);
        EXPECT_EQ(RcvHistoryRow(kHistoryRows), nullptr);
        EXPECT_NE(RcvHistoryRow(kHistoryRows - 1), nullptr);
        EXPECT_EQ(RcvMsgRow(0, kEntriesPerRow), nullptr);
        EXPECT_EQ(RcvMsgRow(kHistoryRows, 0), nullptr);
        EXPECT_EQ(WriteRcvMsg(0, kEntriesPerRow), -1);
        EXPECT_EQ(WriteRcvNode(kHistoryRows), -1);

        const int rcvIdx = GetRcvIdx("UP", "SQ", "RQD");
        ASSERT_EQ(rcvIdx, 0);
        const struct {
            std::int32_t sndMsgIdx;
            std::int32_t priority;
            int result;
        } cases[] = {
            {0, 0, 0},
            {kEntriesPerRow - 1, 9, 0},
            {kEntriesPerRow, 0, -1},
            {-1, 0, -1},
            {0, 10, -1},
            {0, -1, -1},
        };
        for (const auto& c : cases) {
            // As a cluster block: the verify id's order is not what is tested here.
            const RequestToVerify req{rcvIdx, c.priority, c.sndMsgIdx, 1, 500, 1, Id(1), true};
            EXPECT_EQ(MsgReqVerify(req), c.result) << "slot " << c.sndMsgIdx << " priority " << c.priority;
        }
        // A check entry of a priority beyond the ten is refused, not recorded.
        MSG_CHECK entry{};
        entry.PriorityIdx = 10;
        const std::int32_t checkId[2] = {600, 1};
        EXPECT_EQ(RgsMsgCheck(rcvIdx, entry, checkId), -1);
        EXPECT_EQ(RgsMsgCheck(kHistoryRows, MSG_CHECK{}, checkId), -1);
    });
}

// The record k of zor_old_msg.
RcvHistory RecordInFile(int k) {
    RcvHistory record{};
    const int fd = ::open(View().OldMsgFile.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, &record, sizeof record, off_t{k} * kRcvHistorySize), static_cast<ssize_t>(sizeof record));
    ::close(fd);
    return record;
}

// A request and the end of its reception write the entry and only their
// priority of the record: what they leave in the files is what memory holds.
TEST_F(ReceiveHistory, RequestsLeaveTheRecordAndTheEntryInTheFilesAsInMemory) {
    InNode([] {
        const int rcvIdx = GetRcvIdx("UP", "SQ", "RQD");
        ASSERT_EQ(rcvIdx, 0);
        MsgDes des{};
        des.Rcv.RcvIdx = rcvIdx;
        des.MsgReqTime = 100;
        des.SrcNode[0] = 'U';
        for (const std::int32_t prior : {0, 3, kPriorityRowsPerQueue - 1}) {
            SCOPED_TRACE(prior);
            des.prior = prior;
            des.SndMsgIdx = prior % kEntriesPerRow;
            des.MsgId = Id(static_cast<std::uint16_t>(prior + 1));
            ++des.MsgReqId;
            ASSERT_EQ(RgsMsgId(des, prior + 5, kRcvReceiving), 0);
            ASSERT_EQ(RgsMsgStatus(des, kRcvReceived, false), 0);
            const RcvHistory record = RecordInFile(rcvIdx);
            EXPECT_EQ(std::memcmp(&record, RcvHistoryRow(rcvIdx), sizeof record), 0);
            EXPECT_EQ(record.RcvPriority[prior].VerifyId, prior + 5);
            EXPECT_EQ(record.RcvPriority[prior].MsgReqId, des.MsgReqId);
            EXPECT_EQ(record.RcvPriority[prior].Status, kRcvReceived);
            const RCV_MSG entry = EntryInFile(rcvIdx, des.SndMsgIdx);
            EXPECT_TRUE(Names(entry, static_cast<std::uint16_t>(prior + 1)));
            EXPECT_EQ(entry.Status, kRcvReceived);
        }
        CloseRcvHistoryFiles();
    });
}

// A request whose priority cannot reach its file (the disk refuses it) was
// not taken: the entry goes back to what it was, in memory and in its file,
// so a start never reads a message as received that its sender still holds.
TEST_F(ReceiveHistory, ARequestWhosePriorityCannotBeWrittenLeavesTheEntryAsItWas) {
    const std::string flag = node_.root() + "/no-room";
    setenv("ZOR_NO_ROOM", flag.c_str(), 1);
    InNode([&] {
        const int rcvIdx = GetRcvIdx("UP", "SQ", "RQD");
        ASSERT_EQ(rcvIdx, 0);
        FillRow(rcvIdx);
        const RCV_MSG before = *RcvMsgRow(rcvIdx, 2);
        MsgDes des{};
        des.Rcv.RcvIdx = rcvIdx;
        des.MsgReqTime = 300;
        des.MsgReqId = 1;
        des.prior = 1;
        des.SndMsgIdx = 2;
        des.MsgId = Id(99);

        std::ofstream(flag) << "zor_old_msg\n";
        EXPECT_EQ(RgsMsgId(des, 1, kRcvReceived), -1);
        EXPECT_EQ(std::memcmp(RcvMsgRow(rcvIdx, 2), &before, sizeof before), 0);
        const RCV_MSG inFile = EntryInFile(rcvIdx, 2);
        EXPECT_EQ(std::memcmp(&inFile, &before, sizeof before), 0);
        EXPECT_EQ(RecordInFile(rcvIdx).RcvPriority[1].MsgReqTime, RcvHistoryRow(rcvIdx)->RcvPriority[1].MsgReqTime);

        std::remove(flag.c_str());
        ASSERT_EQ(RgsMsgId(des, 1, kRcvReceived), 0);
        EXPECT_TRUE(Names(EntryInFile(rcvIdx, 2), 99));
        CloseRcvHistoryFiles();
    });
    unsetenv("ZOR_NO_ROOM");
}

TEST_F(ReceiveHistory, AFullTableTakesNoNewSenderButKeepsServingItsOwn) {
    InNode([] {
        for (int i = 0; i < kHistoryRows; ++i) {
            const std::string queue = "SQ" + std::to_string(i);
            ASSERT_EQ(GetRcvIdx("UP", queue.c_str(), "RQD"), i);
        }
        EXPECT_EQ(GetRcvIdx("UP", "SQX", "RQD"), -2);
        EXPECT_EQ(GetRcvIdx("OTHER", "SQ0", "RQD"), -2);
        // The senders it has are found again, in their own rows.
        EXPECT_EQ(GetRcvIdx("UP", "SQ1", "RQD"), 1);
        EXPECT_EQ(GetRcvIdx("UP", "SQ0", "RQD"), 0);
        // Each taken row is in zor_old_msg as it is in memory.
        const int fd = ::open(View().OldMsgFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kHistoryRows; ++i) {
            RcvHistory record{};
            ASSERT_EQ(::pread(fd, &record, sizeof record, off_t{i} * kRcvHistorySize),
                      static_cast<ssize_t>(sizeof record));
            EXPECT_EQ(record.Used, 1);
            EXPECT_EQ(std::string(record.SndQName), "SQ" + std::to_string(i));
        }
        ::close(fd);
        CloseRcvHistoryFiles();
    });
    EXPECT_NE(node_.SysLog().find("GetRcvIdx found rcvmsgidtbl not enough, max = 3."), std::string::npos)
        << node_.SysLog();
}

}  // namespace
