// Reports and events on a node made by node creation, run as the kernel:
// events stored in the EVENT queue and in a send queue, the EVENT queue's
// throttle, the send-window monitor's reset states, the disk-space check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/report/disk_space.h"
#include "kernel/report/report.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq_queue.h"
#include "node/segments.h"
#include "node/msgdes_lookup.h"

namespace {

using kerneltest::TestConfig;

// The EVENT queue gets only two records, so two reports fill it and the third finds no room. A
// larger QueRecordNum here would break the full-queue half of the first test.
constexpr const char* kEventQueue =
    "[RecvQueueRecord]\nQueRcvName = EVENT\nQueRecordNum = 2\nQueSpaceSize = 10\nQueSaveMode = Disk\n";

// The search restarts one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Builds the report in a local and hands back the result of PutZorReport: 0 once the event is
// stored, -1 when the EVENT queue has no room. The reason text shows both numbers, so idx 3 reads
// "AP dead Idx=3 loc=1".
int ReportApDead(int idx) {
    ZorReport report;
    FillReport(&report, kRptApDead, idx, 1);
    return PutZorReport(&report);
}

class Reports : public kerneltest::NodeTest {
protected:
    // SystemEvent has to name ApDead, the style these tests report. The queue's section is
    // appended after the node's settings, each piece ending in its own newline.
    Reports() : NodeTest(TestConfig("SystemEvent = ApDead\nTimeV = 1\n") + kEventQueue) {}
};

TEST_F(Reports, AnEventIsStoredReadyWithItsRecordAndAFullEventQueueIsCountedAndLogged) {
    InNode([] {
        const int eventQue = GetRcvQIndex("EVENT");
        EXPECT_EQ(CheckEventQue(), 0);
        ASSERT_EQ(ReportApDead(3), 0);
        ASSERT_EQ(ReportApDead(4), 0);

        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(eventQue, q));
        std::vector<int> ready;
        // The list runs from the head, so ready[0] is the older report, the one with Idx=3 that
        // the checks below read.
        ASSERT_TRUE(DesList(q, q.q->ReadyMsgsLinkHandle, ready));
        ASSERT_EQ(ready.size(), 2u);
        EXPECT_EQ(q.q->NumOfPrgEvent, 2);
        const MsgDes& des = q.des[ready[0]];
        EXPECT_EQ(des.udtype, kUdEvent);
        EXPECT_EQ(des.EventType, EVENT_OF_PRG);
        EXPECT_EQ(des.Expire, -1);
        EXPECT_EQ(des.Status, kMsgReady);
        EXPECT_EQ(des.MsgId.rgsLoc, kEventMsgIdRgsLoc);
        DataUnit unit;
        ASSERT_TRUE(ReadQueUnit(q, des.UnitsLinkHandle.Head, QueDataFd(QueSide::Rcv, eventQue), unit));
        // The length is exactly the message head plus the event record, so the event fits in one
        // unit and no message bytes follow it.
        ASSERT_EQ(unit.Len, static_cast<int>(kZorMsgInfoSize + kEventInfoSize));
        ZORMSG_INFO info;
        ZOREVENT_INFO event;
        // Both records are copied out of the raw unit bytes, the event starting right behind the
        // message head, so no struct is read through a pointer that may be badly aligned.
        std::memcpy(&info, unit.data, sizeof info);
        std::memcpy(&event, unit.data + kZorMsgInfoSize, sizeof event);
        EXPECT_EQ(info.MsgType, EVENT_MSG);
        EXPECT_STREQ(info.MsgName, "System Event Message");
        EXPECT_STREQ(info.QueName, "EVENT");
        EXPECT_STREQ(info.SrcNode, "N0");
        EXPECT_EQ(info.MsgLen, static_cast<int>(kEventInfoSize));
        EXPECT_EQ(info.Expiry, -1);
        EXPECT_EQ(event.style, static_cast<std::int32_t>(EventStyle::ApDead));
        EXPECT_STREQ(event.evFlag, "2000");
        EXPECT_STREQ(event.reason, "AP dead Idx=3 loc=1");

        // No room for a third: the report is lost and the loop is throttled.
        EXPECT_EQ(ReportApDead(5), -1);
        EXPECT_EQ(EventQueFullCount(), 1);
        // The failed put has already counted 1, so 119 checks bring the count to 120. At one log
        // line per 60 that gives the two lines expected after the run.
        for (int tick = 0; tick < 119; ++tick) EXPECT_EQ(CheckEventQue(), 1);
        EXPECT_EQ(EventQueFullCount(), 120);

        // Dropping the older event frees one of the two records. The next check then returns 0 and
        // the full count reads 0, so a later full spell counts from the start.
        ASSERT_EQ(EndRcving(eventQue, ready[0], -1, kEndDrop, 0), 0);
        EXPECT_EQ(CheckEventQue(), 0);
        EXPECT_EQ(EventQueFullCount(), 0);
        // q was fetched before the drop and still shows the new number, because q.q points at the
        // live queue row and is not a snapshot.
        EXPECT_EQ(q.q->NumOfPrgEvent, 1);
    });
    // Every 60th tick while full.
    EXPECT_EQ(Count(node_.SysLog(), "event queue is full!"), 2u) << node_.SysLog();
}

TEST_F(Reports, AnEventForAnotherNodeWaitsPersistentInASendQueue) {
    InNode([] {
        // With no message bytes given, the event is just its fixed record, and the descriptor's
        // MsgSize below must equal that size with no message head added.
        const std::vector<char> event = EventBytes(EventStyle::ApRcv, 1, "0221", "AP Receive Msg [m]", {});
        ASSERT_EQ(WriteEventToSndQue(kerneltest::kSndBuffIdx, event), 0);
        SndQueue q;
        ASSERT_TRUE(GetSndQueue(kerneltest::kSndBuffIdx, q));
        EXPECT_EQ(q.q->MsgNum, 1);
        const int d = q.prio[0].WaitingMsgs.Head;
        // An empty waiting list would give an index that is no descriptor, so the test stops here
        // before using d on the table.
        ASSERT_TRUE(q.ValidDes(d));
        EXPECT_EQ(q.des[d].udtype, kUdEvent);
        EXPECT_EQ(q.des[d].Log, 1);
        EXPECT_EQ(q.des[d].Status, kMsgWaiting);
        // An ApRcv event is classed as one about a message, while the ApDead event of the first
        // test is classed as one about a program.
        EXPECT_EQ(q.des[d].EventType, EVENT_OF_MSG);
        EXPECT_EQ(q.des[d].MsgSize, static_cast<std::int64_t>(event.size()));
    });
}

TEST(DiskSpace, ANegativeMinimumTurnsTheCheckOffAndTooLittleRoomIsReported) {
    struct Case {
        const char* minDiskSize;
        // 1 when there is too little room, 0 when the check passes or is off.
        int judged;
    };
    // A minimum of 0 is met by whatever room there is. 2147483647, the largest 32-bit value,
    // serves as a minimum the test's disk does not reach.
    for (const Case& c : {Case{"-1", 0}, Case{"0", 0}, Case{"2147483647", 1}}) {
        // The minimum comes from the node's configuration, so each case starts a node of its own.
        kerneltest::KernelNode node(TestConfig(std::string("MinDiskSize = ") + c.minDiskSize + "\n"));
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.Run([&] {
                      EXPECT_EQ(JudgeDiskSpace(node.root().c_str()), c.judged);
                      // A stream of blocks is judged the same, block after block.
                      for (int block = 1; block < 4; ++block)
                          EXPECT_EQ(JudgeDiskSpaceFor(node.root().c_str(), 9000, block == 1), c.judged) << block;
                  }),
                  0);
        // The log line must appear exactly when room is short, so a check that passes or is off
        // has to stay silent.
        EXPECT_EQ(node.SysLog().find("JudgeDiskSpace: ") != std::string::npos, c.judged == 1) << node.SysLog();
    }
}

// The send-window monitor over one tick of a window whose line is up.
struct WinState {
    std::int32_t rst, rem, suspend;
};
// One row of a window and its priority 0, before and after a single tick. Both levels have their
// own reset state, remaining time and suspension, and the cases show how one level affects the
// other.
struct SndWinCase {
    const char* what;
    std::uint8_t lineStats;
    WinState win, prior;             // before the tick
    WinState winAfter, priorAfter;
};

class SndWinMonitor : public kerneltest::NodeTest {};

TEST_F(SndWinMonitor, ResetStatesCountDownAndASuspensionIsLiftedWhenNothingHoldsIt) {
    // A pending reset at either level keeps the window suspended. While the window's own reset is
    // wanted, the priority's is dropped: {kRstWanted, 2, 1} becomes {kRstNone, -1, 0}. A sent
    // reset with 3 left goes to 2 and waits on; with 1 left it reaches 0 unanswered and turns back
    // to kRstWanted. SIP_SPECIAL_TEST counts as a line that is up.
    const SndWinCase cases[] = {
        {"nothing holds it", SIP_CONNECTED, {kRstNone, 0, 1}, {kRstNone, 0, 1}, {kRstNone, 0, 0}, {kRstNone, 0, 0}},
        {"line down: left alone", SIP_DISCONNECTED, {kRstNone, 0, 1}, {kRstNone, 0, 1}, {kRstNone, 0, 1},
         {kRstNone, 0, 1}},
        {"window reset wanted", SIP_CONNECTED, {kRstWanted, 3, 1}, {kRstWanted, 2, 1}, {kRstWanted, 2, 1},
         {kRstNone, -1, 0}},
        {"window reset answer due", SIP_CONNECTED, {kRstSent, 3, 1}, {kRstNone, 0, 1}, {kRstSent, 2, 1},
         {kRstNone, 0, 0}},
        {"window reset answer missing", SIP_SPECIAL_TEST, {kRstSent, 1, 1}, {kRstNone, 0, 1}, {kRstWanted, 0, 1},
         {kRstNone, 0, 0}},
        {"priority reset answer missing", SIP_CONNECTED, {kRstNone, 0, 1}, {kRstSent, 1, 1}, {kRstNone, 0, 1},
         {kRstWanted, 0, 1}},
    };
    for (const SndWinCase& c : cases) {
        SCOPED_TRACE(c.what);
        InNode([&] {
            SND_WIN& win = *SndWinRow(kerneltest::kSndDiskIdx);
            PriorityCtl& prior = *PriorityCtlRow(kerneltest::kSndDiskIdx, 0);
            // Ties the window to line row 1, whose state is set next; with that line down the
            // monitor must change nothing.
            win.SipIndex = 1;
            SipRow(1)->stats = c.lineStats;
            win.RstFlag = c.win.rst;
            win.RstRemTm = c.win.rem;
            win.SuspendFlag = c.win.suspend;
            win.WaitCheckAck = 1;
            // 77 is only a marker that shows whether the outstanding check was cleared or left
            // alone.
            win.CheckId[0] = 77;
            prior.RstFlag = c.prior.rst;
            prior.RstRemTm = c.prior.rem;
            prior.SuspendFlag = c.prior.suspend;
            // The time the tick takes off each running countdown, so it must be set before the
            // monitor runs: 3 becomes 2, and 1 runs out.
            KernelTimer().KrnlTimeIntval = 1;
            MoniMsgsSnd();
            EXPECT_EQ(win.RstFlag, c.winAfter.rst);
            EXPECT_EQ(win.RstRemTm, c.winAfter.rem);
            EXPECT_EQ(win.SuspendFlag, c.winAfter.suspend);
            EXPECT_EQ(prior.RstFlag, c.priorAfter.rst);
            EXPECT_EQ(prior.RstRemTm, c.priorAfter.rem);
            EXPECT_EQ(prior.SuspendFlag, c.priorAfter.suspend);
            // An unanswered reset check is forgotten, so another can go out.
            const bool forgotten = (c.win.rst == kRstSent && c.winAfter.rst == kRstWanted) ||
                                   (c.prior.rst == kRstSent && c.priorAfter.rst == kRstWanted);
            // Only the two "answer missing" cases clear the check. In "window reset answer due"
            // the reset stays kRstSent, so the flag and the 77 remain.
            EXPECT_EQ(win.WaitCheckAck, forgotten ? 0 : 1);
            EXPECT_EQ(win.CheckId[0], forgotten ? 0 : 77);
        });
    }
}

}  // namespace
