// Sending when there is work, against a fake up node and with the kernel's
// clock standing still: a window that takes its line has its reset check
// answered and its first message out without a timer tick, a reset check is
// asked once between ticks, a check answered between ticks lets no later
// message of the priority overtake one whose request is still unanswered,
// a message check whose answer is lost is asked again, and the line's socket hands every packet to the network at once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/check_wire.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/records/sched_records.h"
#include "kernel/requests/requests_tables.h"
#include "kernel/sndq/sndq.h"
#include "node/segments.h"

namespace {

using namespace linktest;

constexpr const char* kQueues =
    "[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 20\n"
    "QueSpaceSize = 200\nQueSndBlkSize = 1\nQueSndBlkTimeout = 20\nQueSndMsgNum = 4\n";
constexpr int kQueue = 0;
constexpr int kBlkTimeout = 20;

class SendingWhenDue : protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    SendingWhenDue() : NodeTest(LinkConfig(FreePort(), upPort_, "LAN10M", "", kQueues)) {}

    static void Put(const std::string& data) {
        ZORMSG_INFO info = kerneltest::MakeInfo("SQ", "out");
        APP_QUE put = kerneltest::MakePut(info, data, 1);
        ASSERT_EQ(SndMsgToSndQue(kQueue, &put, &info), 0);
    }
    // What the main loop does in a pass, without its timer step.
    static void Pass() {
        Pump();
        SendWhatIsDue();
    }
    // The next packet of the node that is not a beat.
    Bytes Next() {
        for (int k = 0; k < 20; ++k) {
            Bytes p = up_.ReadPacket(Pass);
            if (p.empty() || (p[0] != UD_BEAT && p[0] != UD_BEATREQ)) return p;
        }
        return {};
    }
    // The receiver's answer to a check: every entry gets `result`.
    void Answer(Bytes chk, std::int32_t result) {
        chk[1] = CHKACK;
        PutText(chk, 4, "N0");
        PutText(chk, 25, "UP");
        for (std::size_t at = kCheckEntriesOffset; at + kCheckEntrySize <= chk.size(); at += kCheckEntrySize)
            PutBE32(chk, at + 24, static_cast<std::uint32_t>(result));
        up_.Send(Sealed(chk));
    }
    // The window took its line and sent its reset check.
    Bytes ResetCheck() {
        Put("x");
        Bytes chk = Next();
        if (chk.empty() || chk[0] != UD_CHECK || chk[1] != CHKREQ) return {};
        return chk;
    }
};

TEST_F(SendingWhenDue, AWindowThatTakesItsLineSendsItsFirstMessageWithoutATick) {
    InNode([&] {
        StartWithUpPeer(up_);
        Bytes chk = ResetCheck();
        ASSERT_FALSE(chk.empty()) << "the reset check goes out as soon as the window has its line";
        const SND_WIN& win = *SndWinRow(kQueue);
        EXPECT_EQ(win.SuspendFlag, 1);
        EXPECT_EQ(win.RstFlag, kRstSent);

        // The receiver's answer: nothing of the window was received.
        Answer(chk, 0);
        const Bytes block = Next();
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block[0], UD_BUFMSG) << "the answered reset lifts the suspension in the same pass";
        EXPECT_EQ(BE32At(block, 248), 0u);
        EXPECT_EQ(win.SuspendFlag, 0);
        EXPECT_EQ(win.RstFlag, kRstNone);
    });
}

TEST_F(SendingWhenDue, AnUnansweredResetCheckIsAskedAgainOnlyByTheTimer) {
    InNode([&] {
        StartWithUpPeer(up_);
        ASSERT_FALSE(ResetCheck().empty());
        const SND_WIN& win = *SndWinRow(kQueue);
        const std::int32_t asked[2] = {win.CheckId[0], win.CheckId[1]};
        for (int k = 0; k < 200; ++k) Pass();
        EXPECT_EQ(win.CheckId[0], asked[0]);
        EXPECT_EQ(win.CheckId[1], asked[1]) << "no second check between ticks";
        EXPECT_EQ(win.RstFlag, kRstSent);
        EXPECT_EQ(win.WaitCheckAck, 1);
        EXPECT_EQ(win.SuspendFlag, 1);
    });
}

// C's last block goes unanswered; A's request goes out a tick later and is
// refused (C was still being received). C's check gives the receiver A's
// verify id as base: a request drawn after it would be taken in A's place,
// so B waits until A's own time-out and check have put A back in front.
TEST_F(SendingWhenDue, NoLaterMessageOvertakesOneWhoseRequestIsUnanswered) {
    InNode([&] {
        StartWithUpPeer(up_);
        Put(std::string(2000, 'c'));   // 3 blocks of 1 KB
        const Bytes reset = Next();
        ASSERT_FALSE(reset.empty());
        ASSERT_EQ(reset[0], UD_CHECK);
        Answer(reset, 0);
        for (int k = 0; k < 3; ++k) {
            const Bytes block = Next();
            ASSERT_FALSE(block.empty());
            ASSERT_EQ(BE32At(block, 248), static_cast<std::uint32_t>(k));
        }
        Advance(1);
        Put("a");
        const Bytes a = Next();
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a[584], 'a');
        const std::uint32_t aVerifyId = BE32At(a, 228);

        Advance(kBlkTimeout - 1);   // C times out, A not yet
        up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
        const Bytes checkC = Next();
        ASSERT_EQ(checkC.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
        const std::uint32_t priority = BE32At(checkC, kCheckEntriesOffset);
        ASSERT_EQ(BE32At(checkC, 244 + 4 * priority), aVerifyId) << "the base covers A's request";
        Answer(checkC, kChkReceived);
        Put("b");
        for (int k = 0; k < 50; ++k) Pass();

        Advance(1);   // A times out
        Pass();
        up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
        const Bytes checkA = Next();
        ASSERT_FALSE(checkA.empty());
        ASSERT_EQ(checkA[0], UD_CHECK) << "B's request went out while A's was unanswered: " << checkA[584];
        const std::uint32_t base = BE32At(checkA, 244 + 4 * priority);
        Answer(checkA, kChkNotReceived);
        const Bytes againA = Next();
        const Bytes b = Next();
        ASSERT_FALSE(againA.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(againA[584], 'a');
        EXPECT_EQ(BE32At(againA, 228), base + 1);
        EXPECT_EQ(b[584], 'b');
        EXPECT_EQ(BE32At(b, 228), base + 2);
    });
}

// A window that gets its line back checks its message in flight; the answer
// to that check is lost on the way. The check times out like a block and is
// asked again, so the message is not held for ever.
TEST_F(SendingWhenDue, AMessageCheckWhoseAnswerIsLostIsAskedAgain) {
    InNode([&] {
        StartWithUpPeer(up_);
        const Bytes reset = ResetCheck();
        ASSERT_FALSE(reset.empty());
        Answer(reset, 0);
        const Bytes block = Next();
        ASSERT_FALSE(block.empty());
        ASSERT_EQ(block[0], UD_BUFMSG);

        up_.Close();
        for (int k = 0; k < 2000 && SipRow(kUpLine)->stats == SIP_CONNECTED; ++k) Pump();
        ASSERT_NE(SipRow(kUpLine)->stats, SIP_CONNECTED);
        Advance(31);
        ASSERT_TRUE(UpLineRegistered(up_));
        const Bytes windowReset = Next();
        ASSERT_EQ(windowReset.size(), static_cast<std::size_t>(kCheckEntriesOffset));
        Answer(windowReset, 0);
        const Bytes lost = Next();
        ASSERT_EQ(lost.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize));
        ASSERT_EQ(lost[1], CHKREQ);

        for (int k = 0; k < kBlkTimeout; ++k) Advance(1);
        const Bytes again = Next();
        ASSERT_EQ(again.size(), static_cast<std::size_t>(kCheckEntriesOffset + kCheckEntrySize))
            << "the unanswered check is asked again";
        EXPECT_EQ(again[1], CHKREQ);
        EXPECT_NE(BE32At(again, 236), BE32At(lost, 236)) << "under a new check id";
        Answer(again, kChkNotReceived);
        const Bytes resent = Next();
        ASSERT_FALSE(resent.empty());
        EXPECT_EQ(resent[0], UD_BUFMSG);
        EXPECT_EQ(resent[584], 'x');
    });
}

TEST_F(SendingWhenDue, TheLinesSocketSendsEachPacketAtOnce) {
    InNode([&] {
        StartWithUpPeer(up_);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(getsockopt(static_cast<int>(SipRow(kUpLine)->sockid), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size),
                  0);
        EXPECT_NE(noDelay, 0);
    });
}

}  // namespace
