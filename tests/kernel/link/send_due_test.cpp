// Sending when there is work, against a fake up node and with the kernel's
// clock standing still: a window that takes its line has its reset check
// answered and its first message out without a timer tick, a reset check is
// asked once between ticks, and the line's socket hands every packet to the
// network at once.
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
        chk[1] = CHKACK;
        PutText(chk, 4, "N0");
        PutText(chk, 25, "UP");
        up_.Send(Sealed(chk));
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
