// Message descriptors: the checksum and what makes a file record valid, the
// order of message ids, moving a descriptor between lists, and the lookups of
// queues and priorities by name.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "node/env.h"
#include "node/log.h"
#include "node/msgdes.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"
#include "support/node_fixture.h"

namespace {

TEST(MsgDesChkSum, SumsTheBytesBeforeTheChecksumOnly) {
    // The sum takes each of the first 424 bytes as an unsigned value: filled with 0xFF they give
    // 424 * 255 = 108120, where signed bytes would give -424.
    MsgDes des;
    std::memset(&des, 0xFF, sizeof des);
    EXPECT_EQ(MsgDesChkSum(&des), 424u * 255u);

    std::memset(&des, 0, sizeof des);
    EXPECT_EQ(MsgDesChkSum(&des), 0u);
    des.Status = 0x0102;           // bytes 02 01 at 288
    des.Reserved428 = 0x7F7F7F7F;  // not summed
    des.ChkSum = 12345;            // not summed
    // Single bytes are added, not words: 0x02 + 0x01 = 3, where the whole value 0x0102 would give
    // 258.
    EXPECT_EQ(MsgDesChkSum(&des), 3u);
}

TEST(MsgDesValid, StatusAndChecksum) {
    MsgDes des;
    std::memset(&des, 0, sizeof des);
    // The loop runs past both ends of the accepted statuses, so the values around them are tried
    // as well.
    for (int status = -1; status <= 11; ++status) {
        SCOPED_TRACE(status);
        des.Status = status;
        // Status lies within the summed bytes, so the checksum is made anew on each turn. With a
        // stale one a record would be refused for its checksum and the status would go untested.
        des.ChkSum = MsgDesChkSum(&des);
        const bool valid = (status >= 1 && status <= 6) || status == 8 || status == 9 || status == kMsgHandedOut;
        EXPECT_EQ(MsgDesValid(&des), valid);
    }
    des.Status = kMsgReady;
    des.ChkSum = MsgDesChkSum(&des) + 1;
    EXPECT_FALSE(MsgDesValid(&des));
}

TEST(MsgId_Cmp, RgsLocThenTimeThenId) {
    const ZORMSG_ID a{5, 1, 2};
    const ZORMSG_ID b{9, 1, 1};
    // The time 5 is less than 9, but the rgsLoc decides first, and 2 is greater than 1.
    EXPECT_EQ(MsgId_Cmp(&a, &b), 1);
    EXPECT_EQ(MsgId_Cmp(&b, &a), -1);
    const ZORMSG_ID c{9, 2, 1};
    EXPECT_EQ(MsgId_Cmp(&b, &c), -1);
    const ZORMSG_ID d{8, 70, 1};
    // With equal rgsLoc the time 8 comes before 9, so the ids 70 and 1 are not reached.
    EXPECT_EQ(MsgId_Cmp(&d, &b), -1);
    EXPECT_EQ(MsgId_Cmp(&b, &b), 0);
    // Read as a signed 16-bit number, 60000 would be -5536 and sort before the rgsLoc 2 of the
    // other id.
    const ZORMSG_ID big{1, 1, 60000};  // the halves are unsigned
    EXPECT_EQ(MsgId_Cmp(&big, &a), 1);
}

TEST(MoveListNode, MovesToTheTailAndPutsBackWhenTheAppendFails) {
    std::vector<MsgDes> table(4);
    LinkHead from{}, to{}, small{};
    LinkHeadInit(&from, 4, kMsgDesSize, 0);
    LinkHeadInit(&to, 4, kMsgDesSize, 0);
    LinkHeadInit(&small, 2, kMsgDesSize, 0);  // index 3 does not fit it
    for (int i = 0; i < 4; ++i) DoubleLinkAddToTail(table.data(), &from, i);

    // Nodes 0, 2 and 3 stay behind. The target was empty, so node 1 becomes both its head and its
    // tail.
    ASSERT_EQ(MoveListNode(table.data(), 1, &from, &to), 0);
    EXPECT_EQ(from.Num, 3);
    EXPECT_EQ(to.Head, 1);
    EXPECT_EQ(to.Tail, 1);

    // Node 3 was already the tail of its list, so a move that fails and puts it back at the tail
    // must leave that list as it was, and the small one empty.
    EXPECT_EQ(MoveListNode(table.data(), 3, &from, &small), -1);
    EXPECT_EQ(from.Num, 3);
    EXPECT_EQ(from.Tail, 3);
    EXPECT_EQ(small.Num, 0);
}

// A message segment view over plain memory: two receive queues, three send
// queues (Buff, Disk with a pattern, Disk) and their priorities.
class QueueLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        ResetIpcHandles();
        head_.RcvQueNum = 2;
        head_.SndQueNum = 3;
        // Ten entries for each of the three send queues, of which each queue uses the first three.
        head_.PriorityNum = 30;
        std::strcpy(recv_[0].QueRcvName, "LOCAL1");
        std::strcpy(recv_[1].QueRcvName, "EVENT");
        const char* names[] = {"BUFQ", "REMOTE*", "DISKQ"};
        for (int i = 0; i < 3; ++i) {
            std::strcpy(send_[i].QueSndName, names[i]);
            send_[i].QueSaveMode = i == 0 ? 0 : 1;
            send_[i].PriorIndex = i * 10;
            send_[i].PriorNum = 3;
            sndQ_[i].InUse = 1;
            // Each queue gets the priorities 2, 4 and 6. For queue 1 they stand in entries 10, 11
            // and 12 of the shared table.
            for (int k = 0; k < 3; ++k) prior_[i * 10 + k].PriorNo = 2 + 2 * k;
        }
        // The view is shared state that the lookups read, so it is pointed at the fixture's own
        // arrays in place of a real segment.
        MsgShmView& msg = View().Msg;
        msg.Head = &head_;
        msg.RecvQueue = recv_;
        msg.SendQueue = send_;
        msg.SndQ = sndQ_;
        msg.Prior = prior_;
    }
    // The view still points into this fixture, so it is reset before these members are destroyed.
    void TearDown() override { ResetIpcHandles(); }

    nodefix::NodeDir dir_;
    MsgShmHead head_{};
    RecvQueueRecord recv_[2]{};
    SendQueueRecord send_[3]{};
    SND_Q sndQ_[3]{};
    PriorRecord prior_[30]{};
};

TEST_F(QueueLookupTest, ReceiveQueuesByName) {
    EXPECT_EQ(GetRcvQIndex("LOCAL1"), 0);
    EXPECT_EQ(GetRcvQIndex("EVENT"), 1);
    // The whole name has to match: the beginning of LOCAL1 is not enough.
    EXPECT_EQ(GetRcvQIndex("LOCAL"), -1);
    EXPECT_EQ(GetRcvQIndex(nullptr), -1);
    // The record is still in the array, but the count in the head bounds the search.
    head_.RcvQueNum = 0;
    EXPECT_EQ(GetRcvQIndex("LOCAL1"), -1);
}

TEST_F(QueueLookupTest, SendQueuesByNameAndSaveMode) {
    EXPECT_EQ(GetSndQIndex("DISKQ"), 2);
    // No queue has this exact name; it is found through the pattern REMOTE*.
    EXPECT_EQ(GetSndQIndex("REMOTE_B"), 1);
    // The name is known but its save mode is 0, so the result is -2, which a caller can tell from
    // the -1 of an unknown name.
    EXPECT_EQ(GetSndQIndex("BUFQ"), -2);
    EXPECT_NE(dir_.SysLogText().find("que[BUFQ] SaveMode is unmatched with receive peer"), std::string::npos);
    EXPECT_EQ(GetSndQIndex("NOSUCH"), -1);
    EXPECT_NE(dir_.SysLogText().find("que name[NOSUCH] is unknown"), std::string::npos);
    // The name still matches, but a slot that is not in use is passed over.
    sndQ_[2].InUse = 0;
    EXPECT_EQ(GetSndQIndex("DISKQ"), -1);
}

TEST_F(QueueLookupTest, PrioritiesOfASendQueue) {
    // The result counts from the queue's own first entry, not from the start of the table:
    // priority 6 of queue 1 is in entry 12 and gives 12 - 10 = 2.
    EXPECT_EQ(GetPriorIndex(1, 2), 0);
    EXPECT_EQ(GetPriorIndex(1, 6), 2);
    EXPECT_EQ(GetPriorIndex(2, 5), -1);
    EXPECT_NE(dir_.SysLogText().find("SndQ[DISKQ] Prior is not defined PriorNo[5]"), std::string::npos);
    // Queue 3 is one past the last of the three queues.
    EXPECT_EQ(GetPriorIndex(3, 2), -1);
    send_[0].PriorNum = 99;  // a count beyond the table is not followed out of it
    // No entry holds priority 7, so the search cannot stop early and must end at the table's 30
    // entries, not at 99.
    EXPECT_EQ(GetPriorIndex(0, 7), -1);
}

}  // namespace
