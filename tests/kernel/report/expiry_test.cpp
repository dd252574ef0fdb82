// Expiry on a node made by node creation, run as the kernel: messages with a
// life leave at the first tick at or after their deadline (BegTime +
// Expire) with their log line and event, whoever stored them; messages
// without one, or with time left, are left as they are; a message held by a
// transaction leaves once it is back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/trans.h"
#include "../requests/requests_test_util.h"
#include "node/msgdes.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

using namespace kerneltest;

// Rows as the start command laid them out.
int EventIdx() { return GetRcvQIndex("EVENT"); }
int RqbIdx() { return GetRcvQIndex(kRcvBuff); }
int RqdIdx() { return GetRcvQIndex(kRcvDisk); }

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The names of the send queue's waiting messages, head first.
std::string WaitingNames(int sndQIdx) {
    const MsgShmView& msg = View().Msg;
    const SND_Q& q = msg.SndQ[sndQIdx];
    const MsgDes* des = msg.SndMsgDes + q.MsgDesPtr;
    std::string names;
    for (int32_t d = msg.PriorityDesTbl[q.PriorityPtr].WaitingMsgs.Head; d >= 0; d = des[d].Next)
        names += std::string(names.empty() ? "" : ",") + des[d].MsgName;
    return names;
}

int Put(const char* queue, const char* name, int expiry, int slot = 0, int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(queue, name);
    info.Expiry = expiry;
    Serve(MakePut(info, name, slot, txFlag));
    return AuxAnswer(slot).Command;
}

// A tick of the timer at second now.
void TickAt(std::int32_t now) {
    KernelTimer().KrnlTimeIntval = 1;
    KernelTimer().LastTick = now;
    MoniMsgs();
}

// Waits for the start of a second, so that what is stored next shares it.
std::int32_t FreshSecond() {
    const std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) {
    }
    return static_cast<std::int32_t>(std::time(nullptr));
}

class Expiry : public NodeTest {
protected:
    Expiry()
        : NodeTest(TestConfig("SystemEvent = WaitDealTmOut|SndTmOut\nTimeV = 1\n") +
                   "[RecvQueueRecord]\nQueRcvName = EVENT\nQueRecordNum = 10\nQueSpaceSize = 20\n"
                   "QueSaveMode = Disk\n") {}
};

// Every write into the descriptor file of the queue a row names fails with
// "no room" while the test says so.
class ExpiryNoRoom : public Expiry {
protected:
    ExpiryNoRoom() : flag_(node_.root() + "/no-room") { setenv("ZOR_NO_ROOM", flag_.c_str(), 1); }
    ~ExpiryNoRoom() override { unsetenv("ZOR_NO_ROOM"); }

    void NoRoom(const char* desFile) const {
        std::ofstream(flag_) << std::filesystem::path(desFile).filename().string() << "\n";
    }
    void RoomAgain() const { std::filesystem::remove(flag_); }

private:
    std::string flag_;
};

class ExpiryDropNotStored : public ExpiryNoRoom, public testing::WithParamInterface<QueSide> {};

// A waiting message of a send queue, a ready one of a receive queue: its
// expiry is reported once, however many ticks its drop cannot be stored,
// and it leaves once there is room.
TEST_P(ExpiryDropNotStored, TheExpiryIsReportedOnceAndTheMessageLeavesOnceThereIsRoom) {
    const bool snd = GetParam() == QueSide::Snd;
    InNode([&] {
        InstallKernelHooks();
        const std::int32_t t0 = FreshSecond();
        TickAt(t0 - 1);
        // Persistent: its drop is a write into the descriptor file.
        ZORMSG_INFO info = MakeInfo(snd ? kSndDisk : kRcvDisk, "doomed");
        info.Expiry = 10;
        info.LogFlag = 1;
        Serve(MakePut(info, "doomed"));
        ASSERT_EQ(AuxAnswer().Command, kAnsPutOk);
        const MsgShmView& msg = View().Msg;
        const auto queued = [&] { return snd ? WaitingNames(kSndDiskIdx) : ReadyNames(RqdIdx()); };
        ASSERT_EQ(queued(), "doomed");

        NoRoom(snd ? msg.SndQ[kSndDiskIdx].MsgDesFile : msg.RcvQTbl[RqdIdx()].MsgDesFile);
        for (int late = 0; late < 3; ++late) {
            TickAt(t0 + 10 + late);
            EXPECT_EQ(queued(), "doomed") << "the drop was stored " << late << " seconds late";
        }
        RoomAgain();
        TickAt(t0 + 13);
        EXPECT_EQ(queued(), "");
        EXPECT_EQ(snd ? msg.SndQ[kSndDiskIdx].MsgNum : ReadyCount(RqdIdx()), 0);
        EXPECT_EQ(ReadyCount(EventIdx()), 1) << "one expiry, one event";
        TickAt(t0 + 14);
        EXPECT_EQ(ReadyCount(EventIdx()), 1);
    });
}

INSTANTIATE_TEST_SUITE_P(Expiry, ExpiryDropNotStored, testing::Values(QueSide::Snd, QueSide::Rcv),
                         [](const testing::TestParamInfo<QueSide>& info) {
                             return info.param == QueSide::Snd ? "WaitingToBeSent" : "ReadyToBeRead";
                         });

ZORMSG_INFO NameCriteria(const char* name) {
    ZORMSG_INFO criteria{};
    std::strncpy(criteria.MsgName, name, sizeof criteria.MsgName - 1);
    return criteria;
}

// The answer code of a get that must not wait.
int GetNow(const ZORMSG_INFO& criteria) {
    Serve(MakeGet(kRcvDisk, criteria, 0));
    return InAnswer().Command;
}

// A ready message whose expiry was reported while its drop could not be
// stored is reported dropped: no get, by order or by name (through the walk
// or the queue's index), and no waiting getter receives it while it waits
// for its drop to be stored. The getter keeps waiting for another message.
TEST_F(ExpiryNoRoom, AReadyMessageReportedDroppedIsHandedToNoReader) {
    InNode([&] {
        InstallKernelHooks();
        Register(0);
        const std::int32_t t0 = FreshSecond();
        TickAt(t0 - 1);
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "doomed");
        info.Expiry = 10;
        Serve(MakePut(info, "old"));
        ASSERT_EQ(AuxAnswer().Command, kAnsPutOk);
        const int r = RqdIdx();
        const int doomed = RcvQRow(r).ReadyMsgsLinkHandle.Head;

        NoRoom(View().Msg.RcvQTbl[r].MsgDesFile);
        TickAt(t0 + 10);
        ASSERT_EQ(ReadyNames(r), "doomed");
        ASSERT_EQ(ReadyCount(EventIdx()), 1);

        EXPECT_EQ(GetNow({}), kAnsGetNoMsg) << "the first message";
        // A name's gets walk the list until they have cost what building
        // the index costs, then ask the index.
        for (int get = 0; get < 70; ++get) ASSERT_EQ(GetNow(NameCriteria("doomed")), kAnsGetNoMsg) << get;
        {
            SemHold lock(kSemRcvQue);
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(r, q));
            EXPECT_TRUE(ReadyIndexInStep(q)) << "the index was asked";
        }

        Serve(MakeGet(kRcvDisk, NameCriteria("doomed"), 60));
        EXPECT_EQ(InAnswer().Command, -1) << "the getter waits";
        RcvQRow(r).NeedCheckMsgGetor = 1;
        TickAt(t0 + 11);
        EXPECT_EQ(CheckMsgGetor(r, doomed), 0);
        EXPECT_EQ(InAnswer().Command, -1) << "the waiting getter got the message reported dropped";
        EXPECT_EQ(ReadyNames(r), "doomed");

        RoomAgain();
        TickAt(t0 + 12);
        EXPECT_EQ(ReadyNames(r), "");
        EXPECT_EQ(ReadyCount(EventIdx()), 1) << "one expiry, one event";

        info.Expiry = -1;
        Serve(MakePut(info, "new"));
        ASSERT_EQ(AuxAnswer().Command, kAnsPutOk);
        const APP_QUE answer = InAnswer();
        ASSERT_EQ(answer.Command, kAnsGetOk) << "the getter still waits for its name";
        EXPECT_EQ(ReadAnswer(answer), "new");
    });
}

// The kernel's own stores are noted as they happen; stores it did not see
// (the broker's, in its own process) are found by the queue's store stamp.
void LivesRunOut(KernelNode& node, bool kernelHooks) {
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([&] {
        if (kernelHooks) InstallKernelHooks();
        TickAt(FreshSecond() - 1);  // the start's first tick: nothing to do
        const std::int32_t t0 = FreshSecond();
        ASSERT_EQ(Put(kRcvBuff, "short", 10), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "long", 100), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "none", -1), kAnsPutOk);
        ASSERT_EQ(Put(kSndDisk, "snd-short", 10), kAnsPutOk);
        ASSERT_EQ(Put(kSndDisk, "snd-none", -1), kAnsPutOk);
        ASSERT_EQ(RcvDes(RqbIdx(), RcvQRow(RqbIdx()).ReadyMsgsLinkHandle.Tail).BegTime, t0);

        TickAt(t0 + 9);
        EXPECT_EQ(ReadyNames(RqbIdx()), "short,long,none");
        EXPECT_EQ(WaitingNames(kSndDiskIdx), "snd-short,snd-none");
        EXPECT_EQ(ReadyCount(EventIdx()), 0);

        TickAt(t0 + 10);
        EXPECT_EQ(ReadyNames(RqbIdx()), "long,none");
        EXPECT_EQ(WaitingNames(kSndDiskIdx), "snd-none");
        EXPECT_EQ(ReadyCount(EventIdx()), 2);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 1);

        TickAt(t0 + 99);
        EXPECT_EQ(ReadyNames(RqbIdx()), "long,none");
        TickAt(t0 + 100);
        TickAt(t0 + 100000);
        EXPECT_EQ(ReadyNames(RqbIdx()), "none");
        EXPECT_EQ(WaitingNames(kSndDiskIdx), "snd-none");
        EXPECT_EQ(ReadyCount(EventIdx()), 3);
    }), 0) << node.SysLog();
    const std::string log = node.SysLog();
    EXPECT_EQ(Occurrences(log, "MoniRcvMsgDes find msg expire"), 2u);
    EXPECT_EQ(Occurrences(log, "MoniSndMsgDes find msg expire"), 1u);
    // The line tells the life left: none.
    EXPECT_EQ(Occurrences(log, "MsgDesIdx = 0, Expire = 0, Status = 1"), 1u) << log;
}

TEST_F(Expiry, MessagesStoredByTheKernelLeaveAtTheirDeadlineAndTheRestStay) { LivesRunOut(node_, true); }
TEST_F(Expiry, MessagesStoredUnseenLeaveAtTheirDeadlineAndTheRestStay) { LivesRunOut(node_, false); }

// A message out in a transaction when its deadline comes stays with it, and
// leaves at the first tick after the rollback brings it back; one brought
// back in time keeps its deadline.
TEST_F(Expiry, ARolledBackMessageKeepsItsDeadline) {
    InNode([] {
        InstallKernelHooks();
        Register(0);
        const std::int32_t t0 = FreshSecond();
        TickAt(t0 - 1);
        ASSERT_EQ(Put(kRcvBuff, "held", 10), kAnsPutOk);
        ASSERT_EQ(Put(kRcvBuff, "back-early", 50), kAnsPutOk);
        ASSERT_EQ(GetMsg(kRcvBuff, nullptr, 0, 1), kAnsGetOk);
        ASSERT_EQ(GetMsg(kRcvBuff, nullptr, 0, 1), kAnsGetOk);
        TickAt(t0 + 10);
        TickAt(t0 + 11);
        EXPECT_EQ(ReadyNames(RqbIdx()), "");
        EXPECT_EQ(ReadyCount(EventIdx()), 0);

        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        EXPECT_EQ(ReadyNames(RqbIdx()), "held,back-early");
        TickAt(t0 + 12);
        EXPECT_EQ(ReadyNames(RqbIdx()), "back-early");
        EXPECT_EQ(ReadyCount(EventIdx()), 1);
        TickAt(t0 + 49);
        EXPECT_EQ(ReadyNames(RqbIdx()), "back-early");
        TickAt(t0 + 50);
        EXPECT_EQ(ReadyNames(RqbIdx()), "");
    });
}

// A descriptor freed and taken by another message (stored unseen) before
// the first one's deadline: the new one keeps its own life.
TEST_F(Expiry, ASlotTakenAgainServesItsNewMessage) {
    InNode([] {
        InstallKernelHooks();
        Register(0);
        const std::int32_t t0 = FreshSecond();
        TickAt(t0 - 1);
        ASSERT_EQ(Put(kRcvBuff, "first", 10), kAnsPutOk);
        const int slot = RcvQRow(RqbIdx()).ReadyMsgsLinkHandle.Head;
        ASSERT_EQ(GetMsg(kRcvBuff), kAnsGetOk);
        SetRcvqHooks(RcvqHooks{});
        ASSERT_EQ(Put(kRcvBuff, "second", 30), kAnsPutOk);
        ASSERT_EQ(RcvQRow(RqbIdx()).ReadyMsgsLinkHandle.Head, slot);
        TickAt(t0 + 10);
        EXPECT_EQ(ReadyNames(RqbIdx()), "second");
        TickAt(t0 + 29);
        EXPECT_EQ(ReadyNames(RqbIdx()), "second");
        TickAt(t0 + 30);
        EXPECT_EQ(ReadyNames(RqbIdx()), "");
        EXPECT_EQ(ReadyCount(EventIdx()), 1);
    });
}

}  // namespace
