// The program run table's lookups and trigger counters, and the send-queue
// and line lookups behind the API security bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "node/env.h"
#include "node/layout.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/prgtbl_apisec.h"
#include "node/segments.h"
#include "public/ipc.h"
#include "support/node_fixture.h"

namespace {

// A row with its counters at zero, so that a test sees just the arrivals it makes itself.
PrgRunRow Row(int id, char flag) {
    PrgRunRow row{};
    row.Id = id;
    row.Flag = flag;
    row.Time = -1;
    return row;
}

TEST(KrnlPrgName, SlotsInOrder) {
    EXPECT_STREQ(KrnlPrgName(0), "zormoni");
    EXPECT_STREQ(KrnlPrgName(1), "zord");
    EXPECT_STREQ(KrnlPrgName(2), "zorsupervise");
    EXPECT_STREQ(KrnlPrgName(3), "zorinit");
    EXPECT_STREQ(KrnlPrgName(4), "zorpsbroker");
    for (int slot = 5; slot < 10; ++slot) EXPECT_STREQ(KrnlPrgName(slot), "zorstat");
    // A slot outside the table gives an empty string and not null, so the result can be printed
    // unchecked.
    EXPECT_STREQ(KrnlPrgName(10), "");
    EXPECT_STREQ(KrnlPrgName(-1), "");
}

TEST(GetPrgIdx, FindsTheRowOfAProgramId) {
    // Id 7 stands in rows 0 and 2: the first match is the answer. The result is a row index, so
    // "not found" has to be -1, as 0 is a row.
    const std::vector<PrgRunRow> rows = {Row(7, 'C'), Row(3, 'K'), Row(7, 'P')};
    EXPECT_EQ(GetPrgIdx(rows, 7), 0);
    EXPECT_EQ(GetPrgIdx(rows, 3), 1);
    EXPECT_EQ(GetPrgIdx(rows, 4), -1);
    EXPECT_EQ(GetPrgIdx(std::span<const PrgRunRow>{}, 7), -1);
}

TEST(GetPrgIdx, ANodeWithoutProgramsHasNoRow) {
    // With the handles reset no table is attached, and the lookup that takes just an id must cope
    // with that.
    ResetIpcHandles();
    EXPECT_EQ(GetPrgIdx(1), -1);
}

class TriggerCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(T_IPCInit_6(), 0);
        // CheckEnv has to come before this, as it fills in the key path from which the semaphore
        // set is made.
        semSet_ = T_SemCreat_6(Env().IpcKeyPath.c_str(), kSemId, kSemMembers);
        ASSERT_GE(semSet_, 0);
    }
    void TearDown() override { T_SemClose_6(semSet_); }

    // A member, so the node's directory exists before SetUp runs and outlasts the closing of the
    // set in TearDown.
    nodefix::NodeDir dir_;
    int semSet_ = -1;
};

TEST_F(TriggerCountTest, ArrivalsRaiseTNumAndTMaxAndGetsLowerTNumNotBelowZero) {
    std::vector<PrgRunRow> rows = {Row(1, 'K'), Row(2, 'K')};
    // Row 1 is traced through two arrivals and three gets: TNum goes 2, 1, 0, 0, while TMax stays
    // at its highest value, 2.
    ASSERT_EQ(RcvMsgSetTxNum(rows, semSet_, 1), 0);
    ASSERT_EQ(RcvMsgSetTxNum(rows, semSet_, 1), 0);
    EXPECT_EQ(rows[1].TNum, 2);
    EXPECT_EQ(rows[1].TMax, 2);
    RcvMsgDecTxNum(rows, 1);
    EXPECT_EQ(rows[1].TNum, 1);
    EXPECT_EQ(rows[1].TMax, 2);
    RcvMsgDecTxNum(rows, 1);
    RcvMsgDecTxNum(rows, 1);
    EXPECT_EQ(rows[1].TNum, 0);
    EXPECT_EQ(rows[0].TNum, 0);
    // The member is free again afterwards.
    EXPECT_EQ(T_SemP_6(semSet_, kSemPrgTbl), 0);
    EXPECT_EQ(T_SemV_6(semSet_, kSemPrgTbl), 0);
}

TEST_F(TriggerCountTest, RowsOutsideTheTableAndALostLockAreRefused) {
    std::vector<PrgRunRow> rows = {Row(1, 'K')};
    // With one row, index 1 is the first past the end.
    EXPECT_EQ(RcvMsgSetTxNum(rows, semSet_, 1), -1);
    EXPECT_EQ(RcvMsgSetTxNum(rows, semSet_, -1), -1);
    // The row is valid here but the lock cannot be had: the call fails before it counts, so TNum
    // is still 0 below.
    EXPECT_EQ(RcvMsgSetTxNum(rows, 2 /* no such set */, 0), -1);
    EXPECT_EQ(LastCode(), 1);
    EXPECT_NE(dir_.SysLogText().find("RcvMsgSetTxNum, SemP error, semid=2"), std::string::npos);
    EXPECT_EQ(rows[0].TNum, 0);
    RcvMsgDecTxNum(rows, 5);  // ignored
}

// A node view of two send queues and three lines built on plain memory.
class ApiSecTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        // Reset before the view's pointers are set further down; done after them it would drop
        // them.
        ResetIpcHandles();
        msgHead_.SndQueNum = 3;
        std::strcpy(sendQueues_[0].QueSndName, "BUFQ");
        std::strcpy(sendQueues_[0].QueDestNode, "NODEB");
        sendQueues_[0].QueSaveMode = 0;
        // A name with a wildcard: "TO_B" and "TOWARD" both find this queue, and through it the
        // destination NODEB.
        std::strcpy(sendQueues_[1].QueSndName, "TO*");
        std::strcpy(sendQueues_[1].QueDestNode, "NODEB");
        sendQueues_[1].QueSaveMode = 1;
        std::strcpy(sendQueues_[2].QueSndName, "PLAIN");
        std::strcpy(sendQueues_[2].QueDestNode, "NODEC");
        sendQueues_[2].QueSaveMode = 1;
        for (SND_Q& q : sndQ_) q.InUse = 1;
        View().Msg.Head = &msgHead_;
        View().Msg.SendQueue = sendQueues_;
        View().Msg.SndQ = sndQ_;

        krnlHead_.LineNum = 3;
        sip_.assign(3 * kSipSize, std::byte{0});
        SetLine(0, "NODEA", 0);
        // Two bits, of which a lookup may return just the 4. The next line has another bit alone
        // and must give 0.
        SetLine(1, "NODEB", 4 | 1);
        SetLine(2, "NODEC", 2);
        View().Krnl.Head = &krnlHead_;
        View().Krnl.SIP = sip_.data();
    }
    // The view points into this object's members, so it is cleared before they go away.
    void TearDown() override { ResetIpcHandles(); }

    // PeerName at 52, SecExitDefine at 28 of the kernel's line record.
    void SetLine(int i, const char* peer, int32_t define) {
        std::byte* line = sip_.data() + static_cast<size_t>(i) * kSipSize;
        std::memcpy(line + 28, &define, 4);
        std::strcpy(reinterpret_cast<char*>(line + 52), peer);
    }

    nodefix::NodeDir dir_;
    MsgShmHead msgHead_{};
    SendQueueRecord sendQueues_[3]{};
    SND_Q sndQ_[3]{};
    KrnlShmHead krnlHead_{};
    std::vector<std::byte> sip_;
};

TEST_F(ApiSecTest, SendQueueDestinationByPattern) {
    EXPECT_STREQ(GetSndQDestNode("TO_B"), "NODEB");
    EXPECT_STREQ(GetSndQDestNode("PLAIN"), "NODEC");
    // The queue is found by name, but its save mode is 0: that is refused with a log line of its
    // own, apart from the unknown name below.
    EXPECT_EQ(GetSndQDestNode("BUFQ"), nullptr);
    EXPECT_NE(dir_.SysLogText().find("que[BUFQ] SaveMode is unmatched with receive peer"), std::string::npos);
    EXPECT_EQ(GetSndQDestNode("NONE"), nullptr);
    EXPECT_NE(dir_.SysLogText().find("que name[NONE] is unknown"), std::string::npos);
    sndQ_[1].InUse = 0;  // rows not in use are not looked at
    EXPECT_EQ(GetSndQDestNode("TO_B"), nullptr);
}

TEST_F(ApiSecTest, LineBitOfTheQueuesDestination) {
    EXPECT_EQ(GetLineApiSec("NODEB"), 4);
    EXPECT_EQ(GetLineApiSec("NODEC"), 0);
    EXPECT_EQ(GetLineApiSec("NODEX"), 0);
    // "TOWARD" matches "TO*", which leads to NODEB, whose line holds 4 | 1, and so to 4. A name
    // without a queue gives 0 like a line without the bit, not an error.
    EXPECT_EQ(CheckSndQApiSec("TOWARD"), 4);
    EXPECT_EQ(CheckSndQApiSec("PLAIN"), 0);
    EXPECT_EQ(CheckSndQApiSec("NONE"), 0);
}

}  // namespace
