// The sender's checks against a fake up node: a window that takes its line
// stays suspended until its reset check is answered, a message whose blocks
// went unanswered is checked and resumes where the receiver says, and a
// check packet holds at most 27 entries; a message whose end cannot be
// stored is checked again and ended once there is room, its end reported
// once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/snd_mem.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"

namespace {

using namespace linktest;

constexpr const char* kQueues =
    "[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 20\n"
    "QueSpaceSize = 200\nQueSndBlkSize = 1\nQueSndBlkTimeout = 20\nQueSndMsgNum = 4\n"
    "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 10\n";
constexpr int kQueue = 0;
constexpr int kBlkTimeout = 20;

class Checking : protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    // systemExtra goes into the System section, recvQueues after the
    // node's receive queues.
    explicit Checking(const std::string& systemExtra = "", const std::string& recvQueues = "")
        : NodeTest(LinkConfig(FreePort(), upPort_, "LAN10M", systemExtra, kQueues) + recvQueues) {}

    void Start() {
        InstallKernelHooks();
        StartWithUpPeer(up_);
    }
    // A message asking for the reports of reportType in the queue RPT.
    static void Put(const std::string& data, std::int32_t reportType = 0) {
        ZORMSG_INFO info = kerneltest::MakeInfo("SQ", "out");
        if (reportType != 0) {
            info.ReportType = reportType;
            std::strcpy(info.ReportQName, "RPT");
        }
        APP_QUE put = kerneltest::MakePut(info, data, 1);
        ASSERT_EQ(SndMsgToSndQue(kQueue, &put, &info), 0);
    }
    // The next packet of the node that is not a beat; a beat request is
    // answered.
    Bytes Next() {
        for (int k = 0; k < 20; ++k) {
            Bytes p = up_.ReadPacket(Pump);
            if (p.empty()) return p;
            if (p[0] == UD_BEATREQ) up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
            if (p[0] != UD_BEAT && p[0] != UD_BEATREQ) return p;
        }
        return {};
    }
    // The receiver's answer to a check: every entry gets `result`.
    void Answer(Bytes chk, std::int32_t result) {
        chk[1] = CHKACK;
        PutText(chk, 4, "N0");
        PutText(chk, 25, "UP");
        for (std::size_t at = kCheckEntriesOffset; at + kCheckEntrySize <= chk.size(); at += kCheckEntrySize) {
            PutBE32(chk, at + 24, static_cast<std::uint32_t>(result));
            PutBE32(chk, at + 28, 0);
            PutBE32(chk, at + 32, 3);
        }
        up_.Send(Sealed(chk));
        for (int k = 0; k < 50; ++k) Pump();
    }
    // The reset check that a window sends after taking its line, answered.
    void PassReset() {
        zor_send();
        SND_WIN& win = *SndWinRow(kQueue);
        ASSERT_EQ(win.SipIndex, kUpLine);
        ASSERT_EQ(win.SuspendFlag, 1);
        ASSERT_EQ(win.RstFlag, kRstWanted);
        Advance(1);
        EXPECT_EQ(win.RstFlag, kRstSent);
        EXPECT_EQ(win.WaitCheckAck, 1);
        zor_send();
        const Bytes chk = Next();
        ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset));
        ASSERT_EQ(chk[0], UD_CHECK);
        EXPECT_EQ(chk[1], CHKREQ);
        EXPECT_EQ(static_cast<std::int32_t>(BE32At(chk, 244)), -1) << "the base of the configured priority";
        EXPECT_EQ(static_cast<std::int32_t>(BE32At(chk, 248)), kCheckBaseNone);
        EXPECT_EQ(BE32At(chk, 232), static_cast<std::uint32_t>(win.CheckId[0]));
        Answer(chk, 0);
        EXPECT_EQ(win.RstFlag, kRstNone);
        EXPECT_EQ(win.WaitCheckAck, 0);
        Advance(1);
        EXPECT_EQ(win.SuspendFlag, 0);
    }
    // The blocks in flight go unacknowledged: the block time-out puts the
    // line under test; once the peer answers the beat request the slots are
    // checked. The check packet (empty when none came).
    Bytes TimeOutIntoACheck() {
        Advance(kBlkTimeout);
        Advance(1);
        Bytes p;
        for (int k = 0; k < 5 && (p = up_.ReadPacket(Pump)).size() > 0 && p[0] != UD_BEATREQ; ++k) {}
        if (p.empty()) return p;
        up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
        for (int k = 0; k < 2000 && SipRow(kUpLine)->stats != SIP_CONNECTED; ++k) Pump();
        if (SipRow(kUpLine)->stats != SIP_CONNECTED) return {};
        Advance(1);
        zor_send();
        return Next();
    }
    // Every block the passes send until one sends nothing.
    std::vector<Bytes> SendAll() {
        std::vector<Bytes> blocks;
        for (int pass = 0; pass < 20; ++pass) {
            zor_send();
            const int sent = SipRow(kUpLine)->BlockNumSent;
            if (sent == 0) break;
            for (int k = 0; k < sent; ++k) blocks.push_back(Next());
        }
        return blocks;
    }
    // The window loses its line, as on a lost connection, and takes it
    // again at the next pass.
    static void LineLostAndRetaken() {
        ClearLine(kUpLine);
        ASSERT_EQ(SndWinRow(kQueue)->SipIndex, kNoLink);
        zor_send();
        ASSERT_EQ(SndWinRow(kQueue)->SipIndex, kUpLine);
    }
    // A slot marked as needing a check, holding no check it was in.
    static void ExpectMarkedForCheck(const SndMsg& slot) {
        EXPECT_EQ(slot.CurStatus, kSndReloaded);
        EXPECT_EQ(slot.NeedCheck, 1);
        EXPECT_EQ(slot.RemTimeToOut, -1);
        EXPECT_EQ(slot.CheckId[0], -1);
        EXPECT_EQ(slot.CheckId[1], -1);
    }
};

TEST_F(Checking, AWindowIsReleasedByItsAnsweredResetCheck) {
    InNode([&] {
        Start();
        Put("x");
        ASSERT_NO_FATAL_FAILURE(PassReset());
        zor_send();
        const Bytes block = Next();
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block[0], UD_BUFMSG);
        EXPECT_EQ(BE32At(block, 248), 0u);
        EXPECT_EQ(BE32At(block, 228), 0u) << "the first verify id after the base -1";
    });
}

TEST_F(Checking, AnUnansweredMessageIsCheckedAndResumesWhereTheReceiverSays) {
    InNode([&] {
        Start();
        Put(std::string(4000, 'a'));   // 5 blocks of 1 KB
        ASSERT_NO_FATAL_FAILURE(PassReset());
        // The line carries two packets per pass.
        std::vector<Bytes> blocks;
        for (int pass = 0; pass < 3; ++pass) {
            zor_send();
            for (int k = 0; k < SipRow(kUpLine)->BlockNumSent; ++k) blocks.push_back(Next());
        }
        ASSERT_EQ(blocks.size(), 5u);
        const Bytes chk = TimeOutIntoACheck();
        ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
        ASSERT_EQ(chk[0], UD_CHECK);
        EXPECT_EQ(static_cast<std::int32_t>(BE32At(chk, kCheckEntriesOffset + 24)), kChkUnanswered);
        const SndMsg& slot = *SndMsgRow(kQueue, static_cast<int>(BE32At(chk, kCheckEntriesOffset + 4)));
        EXPECT_EQ(slot.CurStatus, kSndChecking);
        // The receiver holds blocks 0..2: sending resumes at block 3.
        Answer(chk, 3);
        EXPECT_EQ(slot.CurStatus, kSndSending);
        EXPECT_EQ(slot.SndSeq, 3);
        Advance(1);
        zor_send();
        const Bytes resumed = Next();
        ASSERT_FALSE(resumed.empty());
        EXPECT_EQ(resumed[0], UD_BUFMSG);
        EXPECT_EQ(BE32At(resumed, 248), 3u);
        EXPECT_EQ(BE32At(resumed, 268), 3u) << "the receiver's descriptor from the answer";
    });
}

TEST_F(Checking, AWindowThatTakesItsLineAgainMarksEverySlotInFlightForACheck) {
    InNode([&] {
        Start();
        Put(std::string(4000, 'a'));   // 5 blocks each
        Put(std::string(4000, 'b'));
        ASSERT_NO_FATAL_FAILURE(PassReset());
        ASSERT_EQ(SendAll().size(), 10u);
        const SND_WIN& win = *SndWinRow(kQueue);
        ASSERT_EQ(win.FreeMsgsLinkHandle.Num, 2) << "two slots in flight";
        ASSERT_NO_FATAL_FAILURE(LineLostAndRetaken());
        int marked = 0;
        for (int s = 0; s < 4; ++s) {
            const SndMsg& slot = *SndMsgRow(kQueue, s);
            if (slot.CurStatus == 0) continue;
            SCOPED_TRACE(s);
            ExpectMarkedForCheck(slot);
            ++marked;
        }
        EXPECT_EQ(marked, 2);
        // Nothing of theirs goes out before the receiver has told where they stand.
        EXPECT_TRUE(SendAll().empty());
    });
}

TEST_F(Checking, ASlotMarkedAgainForgetsTheCheckItWasIn) {
    InNode([&] {
        Start();
        Put(std::string(4000, 'a'));
        ASSERT_NO_FATAL_FAILURE(PassReset());
        ASSERT_EQ(SendAll().size(), 5u);
        const Bytes chk = TimeOutIntoACheck();
        ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
        const SndMsg& slot = *SndMsgRow(kQueue, static_cast<int>(BE32At(chk, kCheckEntriesOffset + 4)));
        ASSERT_EQ(slot.CurStatus, kSndChecking);
        ASSERT_EQ(slot.CheckId[0], static_cast<std::int32_t>(BE32At(chk, 232)));
        ASSERT_EQ(slot.CheckId[1], static_cast<std::int32_t>(BE32At(chk, 236)));

        ASSERT_NO_FATAL_FAILURE(LineLostAndRetaken());
        ExpectMarkedForCheck(slot);
        // The answer to the check it was in comes late and moves nothing.
        Answer(chk, 3);
        ExpectMarkedForCheck(slot);
        EXPECT_EQ(slot.SndSeq, 5);
    });
}

// A message that an answer ends (an unrecoverable refusal, or a check answer
// that it was received or failed) while its end cannot be stored (no room on
// the disk) stays in its queue. Once there is room it takes a slot again, is
// checked with the receiver, and that answer ends it, once; the messages
// behind it go on.
struct UnstoredEnd {
    const char* name;
    std::int16_t refusal;   // the unrecoverable code refusing its block; 0: a check answers
    std::int32_t answer;    // what the receiver answers its checks
};

void PrintTo(const UnstoredEnd& c, std::ostream* os) { *os << c.name; }

class UnstorableEnds : public Checking {
protected:
    explicit UnstorableEnds(const std::string& systemExtra = "", const std::string& recvQueues = "")
        : Checking(systemExtra, recvQueues), flag_(node_.root() + "/no-room") {
        setenv("ZOR_NO_ROOM", flag_.c_str(), 1);
    }
    ~UnstorableEnds() override { unsetenv("ZOR_NO_ROOM"); }

    void NoRoom() const {
        std::ofstream(flag_) << std::filesystem::path(View().Msg.SndQ[kQueue].MsgDesFile).filename().string() << "\n";
    }
    void RoomAgain() const { std::filesystem::remove(flag_); }
    // The peer's acknowledgement of a block: code 0 accepts it, an
    // unrecoverable one refuses it.
    void Acknowledge(const Bytes& block, std::int16_t code) {
        Bytes p = Head(block[0], MSGACK, kMsgHeadLen, "N0", "UP");
        std::copy(block.begin() + 228, block.begin() + kMsgHeadLen, p.begin() + 228);
        PutBE16(p, 134, static_cast<std::uint16_t>(code));
        up_.Send(Sealed(p));
        for (int k = 0; k < 50; ++k) Pump();
    }
    // The check with entries the next ticks send, the message loaded first;
    // a reset check on the way is answered.
    Bytes NextEntryCheck() {
        zor_send();
        for (int k = 0; k < 5; ++k) {
            Advance(1);
            zor_send();
            if (SndWinRow(kQueue)->WaitCheckAck == 0) continue;
            Bytes p = Next();
            if (p.empty() || p[0] != UD_CHECK || p[1] != CHKREQ) return {};
            if (p.size() > static_cast<std::size_t>(kCheckEntriesOffset)) return p;
            Answer(p, 0);
        }
        return {};
    }

private:
    std::string flag_;
};

class EndNotStored : public UnstorableEnds, public testing::WithParamInterface<UnstoredEnd> {};

TEST_P(EndNotStored, TheMessageIsCheckedAgainAndEndedOnceThereIsRoom) {
    const UnstoredEnd& c = GetParam();
    InNode([&] {
        Start();
        Put("x");
        ASSERT_NO_FATAL_FAILURE(PassReset());
        const std::vector<Bytes> blocks = SendAll();
        ASSERT_EQ(blocks.size(), 1u);
        NoRoom();
        if (c.refusal != 0) {
            Acknowledge(blocks[0], c.refusal);
        } else {
            const Bytes chk = TimeOutIntoACheck();
            ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
            Answer(chk, c.answer);
        }
        const SND_WIN& win = *SndWinRow(kQueue);
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 1) << "the message stays in its queue";
        EXPECT_EQ(SendingMsgs(kQueue, 0).size(), 1u);

        RoomAgain();
        const Bytes chk = NextEntryCheck();
        ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize))
            << "the message was not checked again";
        EXPECT_EQ(win.FreeMsgsLinkHandle.Num, 3) << "it took a slot again";
        Answer(chk, c.answer);
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 0);
        EXPECT_TRUE(SendingMsgs(kQueue, 0).empty());
        EXPECT_EQ(win.FreeMsgsLinkHandle.Num, 4);
        EXPECT_TRUE(SendAll().empty());

        Put("y");
        Advance(1);
        const std::vector<Bytes> next = SendAll();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].back(), 'y');
    });
}

INSTANTIATE_TEST_SUITE_P(
    Checking, EndNotStored,
    testing::Values(UnstoredEnd{"Received", 0, kChkReceived}, UnstoredEnd{"ReceiverFailed", 0, kChkRcvFailed},
                    UnstoredEnd{"UnknownQueue", -7, kChkRcvFailed},
                    UnstoredEnd{"PeerKernelFailed", -1, kChkRcvFailed}),
    [](const testing::TestParamInfo<UnstoredEnd>& info) { return std::string(info.param.name); });

// A message whose final report was raised while its end could not be stored
// is ended later by a check's answer without a second final report, even
// when that answer tells another outcome: the first report stands.
struct ReportedEnd {
    const char* name;
    std::int16_t ack;    // the peer acknowledges its block with this code; kByCheck: a check answers "received"
    bool keepsSlot;      // the unstored end keeps its slot: the block time-out brings the next check
    int peerKernelFail;  // the final reports raised in the end
    int rcvOver;
    int sndOver;
};
constexpr std::int32_t kFinalStyles = EventStyle::KRcvFail | EventStyle::RcvOver | EventStyle::SndOver;
constexpr std::int16_t kByCheck = 1;

void PrintTo(const ReportedEnd& c, std::ostream* os) { *os << c.name; }

class EndReportedOnce : public UnstorableEnds, public testing::WithParamInterface<ReportedEnd> {
protected:
    EndReportedOnce()
        : UnstorableEnds("SystemEvent = SndOver\n",
                         "[RecvQueueRecord]\nQueRcvName = EVENT\nQueRecordNum = 20\nQueSpaceSize = 40\n"
                         "QueSaveMode = Disk\n"
                         "[RecvQueueRecord]\nQueRcvName = RPT\nQueRecordNum = 20\nQueSpaceSize = 40\n"
                         "QueSaveMode = Disk\n") {}

    // The events of a receive queue raised with `code`.
    static int Events(const char* queue, std::string_view code) {
        const int eventQue = GetRcvQIndex(queue);
        RcvQueue q;
        std::vector<int> ready;
        if (!GetRcvQueue(eventQue, q) || !DesList(q, q.q->ReadyMsgsLinkHandle, ready)) return -1;
        int n = 0;
        for (const int d : ready) {
            DataUnit unit;
            if (!ReadQueUnit(q, q.des[d].UnitsLinkHandle.Head, QueDataFd(QueSide::Rcv, eventQue), unit)) return -1;
            ZOREVENT_INFO event;
            std::memcpy(&event, unit.data + kZorMsgInfoSize, sizeof event);
            if (code == event.evFlag) ++n;
        }
        return n;
    }
    // The message's report queue holds them all; the node's EVENT queue
    // takes the send side's own.
    static void ExpectFinalReports(const ReportedEnd& c) {
        EXPECT_EQ(Events("RPT", kRptPeerKernelFail.Code), c.peerKernelFail);
        EXPECT_EQ(Events("RPT", kRptRcvOver.Code), c.rcvOver);
        EXPECT_EQ(Events("RPT", kRptSndOver.Code), c.sndOver);
        EXPECT_EQ(Events("EVENT", kRptSndOver.Code), c.sndOver);
    }
};

TEST_P(EndReportedOnce, TheLaterEndRaisesNoSecondFinalReport) {
    const ReportedEnd& c = GetParam();
    InNode([&] {
        Start();
        Put("x", kFinalStyles);
        ASSERT_NO_FATAL_FAILURE(PassReset());
        const std::vector<Bytes> blocks = SendAll();
        ASSERT_EQ(blocks.size(), 1u);
        NoRoom();
        if (c.ack != kByCheck) {
            Acknowledge(blocks[0], c.ack);
        } else {
            const Bytes chk = TimeOutIntoACheck();
            ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
            Answer(chk, kChkReceived);
        }
        ASSERT_EQ(View().Msg.SndQ[kQueue].MsgNum, 1) << "the end was stored";
        ExpectFinalReports(c);

        RoomAgain();
        const Bytes chk = c.keepsSlot ? TimeOutIntoACheck() : NextEntryCheck();
        ASSERT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize))
            << "the message was not checked again";
        Answer(chk, kChkReceived);
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 0) << "the message was not ended";
        ExpectFinalReports(c);

        // The next message is reported as its own.
        Put("y", kFinalStyles);
        Advance(1);
        const std::vector<Bytes> next = SendAll();
        ASSERT_EQ(next.size(), 1u);
        Acknowledge(next[0], 0);
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 0);
        EXPECT_EQ(Events("RPT", kRptSndOver.Code), c.sndOver + 1);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Checking, EndReportedOnce,
    testing::Values(ReportedEnd{"RefusedThenReceived", -1, false, 1, 0, 0},
                    ReportedEnd{"AcknowledgedThenReceived", 0, true, 0, 1, 1},
                    ReportedEnd{"ReceivedThenCheckedAgain", kByCheck, false, 0, 1, 1}),
    [](const testing::TestParamInfo<ReportedEnd>& info) { return std::string(info.param.name); });

TEST_F(Checking, ACheckPacketHoldsAtMost27Entries) {
    InNode([&] {
        Start();
        Put("x");
        zor_send();
        SndMoni moni;
        moni.winIdx = kQueue;
        moni.win = SndWinRow(kQueue);
        moni.que = &View().Msg.SendQueue[kQueue];
        moni.priorIdx = 0;
        moni.prior = PriorityCtlRow(kQueue, 0);
        moni.slotIdx = 0;
        moni.slot = SndMsgRow(kQueue, 0);
        moni.des = SndDesRow(kQueue, 0);
        ASSERT_EQ(InitCheckPkt(moni, 0, kNoLink), 0);
        int added = 0;
        while (AddToCheckPkt(moni) == 0 && added < 100) ++added;
        EXPECT_EQ(added, kMaxCheckEntries);
        const auto* sys = reinterpret_cast<SndSys*>(View().Msg.SndSys) + moni.win->SndSysPtr;
        const UD_HEAD head = HeadOf(SndPktBuf(sys[moni.checkSys].PktBuf));
        EXPECT_EQ(head.PktLen, kCheckEntriesOffset + kCheckEntrySize * kMaxCheckEntries);
    });
}

}  // namespace
