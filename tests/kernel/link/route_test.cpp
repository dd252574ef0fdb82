// Packets for other nodes and the queues that carry them: the next-hop
// decision, transit blocks passed on unchanged, refusals when no routed slot
// is free or the only way leads back, packets for unknown nodes dropped,
// ageing of queued system packets, and what a lost line releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/route.h"
#include "kernel/link/sys_queue.h"
#include "kernel/sndq/sndq.h"
#include "node/segments.h"

namespace {

using namespace linktest;

// SQ to UP; routes: "N*" by UP, "N1" by D1, "U?" by D1. Every adjacent node
// has the default 100 routed slots and 10 system slots.
constexpr const char* kQueues =
    "[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 20\n"
    "QueSpaceSize = 200\nQueSndBlkSize = 1\nQueSndBlkTimeout = 20\nQueSndMsgNum = 4\n"
    "[Route]\n"
    "[RouteRecord]\nDestName = N*\nRouteNodeName = UP\n"
    "[RouteRecord]\nDestName = N1\nRouteNodeName = D1\n"
    "[RouteRecord]\nDestName = U?\nRouteNodeName = D1\n";
constexpr int kUpRow = 1;   // ANP rows: UP, then D1 .. D4
constexpr int kD1Row = 2;

struct ListenPortHolder {
    int port_ = FreePort();
};

class Routing : protected ListenPortHolder, protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    Routing() : NodeTest(LinkConfig(port_, upPort_, "LAN10M", "", kQueues)) {}

    // The kernel's lines set up, UP and D1 logged in.
    void Start() {
        StartWithUpPeer(up_);
        d1_ = std::make_unique<FakePeer>();
        ASSERT_TRUE(d1_->Connect(port_));
        d1_->Send(RegPacket({"D1", "N0", kD1Password}));
        ASSERT_EQ(d1_->ReadPacket(Pump)[0], UD_ACCEPT);
        d1Line_ = AnpRow(kD1Row)->index;
        ASSERT_EQ(SipRow(d1Line_)->stats, SIP_CONNECTED);
    }
    // A data block of a message on its way from src to dest, in wire form.
    static Bytes Block(const std::string& dest, const std::string& src, std::uint8_t type = UD_BUFMSG) {
        Bytes p = Head(type, MSGBLOCK, kMsgHeadLen + 100, dest, src);
        PutText(p, 46, "SQX");
        PutText(p, 87, "RQX");
        PutBE16(p, 136, 30);                // block time-out
        PutText(p, 141, src);               // RealSnd
        PutBE32(p, 228, 7);                 // MsgReqVerifyId
        PutBE32(p, 248, 1);                 // Seq
        PutBE32(p, 252, 1);                 // SndBlkSize
        PutBE32(p, 256, 3);                 // BlkNum
        PutBE32(p, 260, 4);                 // SndWinIdx
        PutBE32(p, 264, 5);                 // SndMsgIdx
        for (std::size_t i = kMsgHeadLen; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7);
        return Sealed(p);
    }
    // A system packet as the kernel queues it (host form).
    static Bytes HostPacket(std::uint8_t type, std::uint8_t pkt, const char* dest) {
        Bytes p(kMsgHeadLen, 0);
        UD_HEAD head{};
        head.Type = type;
        head.Pkt = pkt;
        head.PktLen = kMsgHeadLen;
        PutName(head.dest, dest);
        PutName(head.src, "N0");
        PutHead(p, head);
        return p;
    }
    // A message waiting in SQ.
    static void PutForUp() {
        ZORMSG_INFO info = kerneltest::MakeInfo("SQ", "out");
        APP_QUE put = kerneltest::MakePut(info, "hello", 1);
        ASSERT_EQ(SndMsgToSndQue(0, &put, &info), 0);
    }
    static int Routed(int d) { return DefaultQueRow(d)->RoutedLinkHandle.Num; }
    // Pumps until d's routed queue holds n packets.
    static bool RoutedReaches(int d, int n) {
        for (int k = 0; k < 2000 && Routed(d) != n; ++k) Pump();
        return Routed(d) == n;
    }
    // The acknowledgement a refused block becomes, as its sender reads it.
    static void ExpectRefusal(const Bytes& ack, const Bytes& block, int ackCode) {
        ASSERT_EQ(ack.size(), static_cast<std::size_t>(kMsgHeadLen));
        EXPECT_EQ(ack[0], block[0]);
        EXPECT_EQ(ack[1], MSGACK);
        EXPECT_EQ(TextAt(ack, 4, 21), TextAt(block, 25, 21));   // back to its sender
        EXPECT_EQ(TextAt(ack, 25, 21), "N0");
        EXPECT_EQ(static_cast<std::int16_t>(BE16At(ack, 134)), ackCode);
        EXPECT_TRUE(std::equal(ack.begin() + 228, ack.end(), block.begin() + 228));   // the same block named
    }

    std::unique_ptr<FakePeer> d1_;
    int d1Line_ = -1;
};

TEST_F(Routing, NextHopIsTheAdjacentNodeOrTheFirstRouteWhoseHopIsConnected) {
    struct Case {
        const char* dest;
        bool upOn, d1On;
        int upRouteFlag;
        int fromLine;
        int queue;
        bool loop;
    };
    constexpr int kUp = kUpLine, kD1 = kFirstDnLine;
    const std::vector<Case> cases = {
        {"UP", true, true, 0, -2, kUpRow, false},      // adjacent and connected
        {"UP", false, true, 0, -2, -2, false},         // adjacent, down: no detour without RouteFlag
        {"UP", false, true, 1, -2, kD1Row, false},     // ... with it, "U?" by D1
        {"N1", true, true, 0, -2, kUpRow, false},      // first matching route wins
        {"N1", false, true, 0, -2, kD1Row, false},     // its hop down: the next route
        {"N1", true, true, 0, kUp, kD1Row, false},     // never back where it came from
        {"N1", true, false, 0, kUp, -2, true},         // the only way leads back: a loop
        {"UP", true, true, 0, kUp, -2, true},          // to the very node it came from
        {"N2", false, true, 0, -2, -2, false},         // "N*" by UP only, and UP is down
        {"ZZ", true, true, 0, -2, -2, false},          // no route
    };
    InNode([&] {
        AnpRow(kUpRow)->index = kUp;
        AnpRow(kD1Row)->index = kD1;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.dest) + " from " + std::to_string(c.fromLine));
            SipRow(kUp)->stats = c.upOn ? SIP_CONNECTED : SIP_DISCONNECTED;
            SipRow(kD1)->stats = c.d1On ? SIP_SPECIAL_TEST : SIP_FREE;
            View().Krnl.UpNode[0].RouteFlag = c.upRouteFlag;
            bool loop = false;
            EXPECT_EQ(NextHopQueue(c.dest, c.fromLine, loop), c.queue);
            EXPECT_EQ(loop, c.loop);
            if (c.fromLine < 0) {
                EXPECT_EQ(GetDefaultQueByDest(c.dest), c.queue);
            }
        }
    });
}

TEST_F(Routing, ATransitBlockIsQueuedForItsNextHopAndLeavesUnchanged) {
    InNode([&] {
        Start();
        for (const std::uint8_t type : {UD_BUFMSG, UD_FILEMSG, UD_EVENTMSG}) {
            const Bytes block = Block("N7", "D1", type);
            d1_->Send(block);
            ASSERT_TRUE(RoutedReaches(kUpRow, 1));
            zor_send();
            EXPECT_EQ(Routed(kUpRow), 0);
            EXPECT_EQ(up_.ReadPacket(Pump), block);
        }
        EXPECT_EQ(DefaultQueRow(kUpRow)->FreeRoutedLinkHandle.Num, DefaultQueRow(kUpRow)->SndRouteMax);
    });
}

TEST_F(Routing, AFullRoutedQueueRefusesWithARecoverableAcknowledgement) {
    InNode([&] {
        Start();
        const int slots = DefaultQueRow(kUpRow)->SndRouteMax;
        // Nothing is sent while no pass runs: the queue fills up.
        for (int n = 1; n <= slots; ++n) {
            d1_->Send(Block("N1", "D1"));
            ASSERT_TRUE(RoutedReaches(kUpRow, n));
        }
        const Bytes refused = Block("N3", "D1");
        d1_->Send(refused);
        ExpectRefusal(d1_->ReadPacket(Pump), refused, kAckNoFreeSlot);
        EXPECT_EQ(Routed(kUpRow), slots);
        // The queued ones still leave, in order, each exactly once.
        for (int pass = 0; pass < 4 * slots && Routed(kUpRow) > 0; ++pass) {
            zor_send();
            while (JudgeSndBuf(kUpLine) == 1) Pump();
        }
        for (int n = 0; n < slots; ++n) EXPECT_EQ(up_.ReadPacket(Pump), Block("N1", "D1"));
    });
}

TEST_F(Routing, APacketThatWouldGoBackIsAnsweredAndOneForNoKnownNodeIsDropped) {
    InNode([&] {
        Start();
        // From UP for N1 with D1 gone: "N*" leads back to UP.
        d1_->Close();
        for (int k = 0; k < 2000 && SipRow(d1Line_)->stats == SIP_CONNECTED; ++k) Pump();
        const Bytes looping = Block("N1", "UP");
        up_.Send(looping);
        ExpectRefusal(up_.ReadPacket(Pump), looping, kAckUnreachable);
        EXPECT_EQ(Routed(kUpRow), 0);

        // For a node no route knows: nothing is queued, nothing answered.
        up_.Send(Block("ZZ", "UP"));
        for (int k = 0; k < 200; ++k) Pump();
        zor_send();
        EXPECT_EQ(Routed(kUpRow), 0);
        // The next thing UP reads is the answer to its beat request, not a refusal.
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        EXPECT_EQ(up_.ReadPacket(Pump)[0], UD_BEAT);
    });
}

TEST_F(Routing, QueuedSystemPacketsLeaveWithinTheLinesPacketsPerPass) {
    InNode([&] {
        Start();
        // A window with a message waiting has turns (suspended, it still
        // sends its system packets); then UP's default queue. Two per pass.
        PutForUp();
        ASSERT_GE(QueueSysPkt(WinSysSlots(0), HostPacket(UD_CHECK, CHKREQ, "UP"), -1), 0);
        Bytes second = HostPacket(UD_BUFMSG, MSGACK, "UP");
        second[46] = 'Q';   // a SndQName of its own
        ASSERT_GE(QueueSysPkt(DefaultSysSlots(kUpRow), HostPacket(UD_BUFMSG, MSGACK, "UP"), -1), 0);
        ASSERT_GE(QueueSysPkt(DefaultSysSlots(kUpRow), second, -1), 0);
        zor_send();
        EXPECT_EQ(SipRow(kUpLine)->BlockNumSent, 2);
        Bytes got = up_.ReadPacket(Pump);
        EXPECT_EQ(got[0], UD_CHECK);
        EXPECT_EQ(got[1], CHKREQ);
        got = up_.ReadPacket(Pump);
        EXPECT_EQ(got[1], MSGACK);
        EXPECT_EQ(got[46], 0);
        EXPECT_EQ(DefaultQueRow(kUpRow)->SysLinkHandle.Num, 1);
        zor_send();
        EXPECT_EQ(up_.ReadPacket(Pump)[46], 'Q');
        EXPECT_EQ(SndWinRow(0)->SysLinkHandle.Num, 0);
        EXPECT_EQ(DefaultQueRow(kUpRow)->SysLinkHandle.Num, 0);
        EXPECT_EQ(DefaultQueRow(kUpRow)->FreeSysLinkHandle.Num, DefaultQueRow(kUpRow)->SndSysMax);
    });
}

TEST_F(Routing, AQueuedSystemPacketIsDroppedAtTheTickThatBringsItToZero) {
    InNode([&] {
        Start();
        const SysSlots q = DefaultSysSlots(kD1Row);
        const Bytes ack = HostPacket(UD_BUFMSG, MSGACK, "D1");
        ASSERT_GE(QueueSysPkt(q, ack, 3), 0);
        ASSERT_GE(QueueSysPkt(q, ack, -1), 0);
        Advance(1);
        Advance(1);
        EXPECT_EQ(q.queued->Num, 2);
        Advance(1);
        EXPECT_EQ(q.queued->Num, 1);   // the one that waits for ever stays
        Advance(5);
        EXPECT_EQ(q.queued->Num, 1);
    });
}

TEST_F(Routing, ALostLineReleasesItsQueuesAndItsWindowsChooseALineAgain) {
    InNode([&] {
        Start();
        // A window on UP's line with a check packet waiting, two transit
        // blocks and an acknowledgement waiting for UP.
        PutForUp();
        zor_send();
        SND_WIN& win = *SndWinRow(0);
        ASSERT_EQ(win.SipIndex, kUpLine);
        win.SuspendFlag = 0;   // as the answered reset check does
        win.RstFlag = kRstNone;
        zor_send();
        ASSERT_EQ(up_.ReadPacket(Pump)[1], MSGBLOCK);
        ASSERT_GE(QueueSysPkt(WinSysSlots(0), HostPacket(UD_CHECK, CHKREQ, "UP"), -1), 0);
        ASSERT_GE(QueueSysPkt(DefaultSysSlots(kUpRow), HostPacket(UD_BUFMSG, MSGACK, "UP"), -1), 0);
        d1_->Send(Block("N1", "D1"));
        d1_->Send(Block("N2", "D1"));
        ASSERT_TRUE(RoutedReaches(kUpRow, 2));

        up_.Close();
        for (int k = 0; k < 2000 && SipRow(kUpLine)->stats == SIP_CONNECTED; ++k) Pump();
        ASSERT_NE(SipRow(kUpLine)->stats, SIP_CONNECTED);
        const DefaultQue& dq = *DefaultQueRow(kUpRow);
        EXPECT_EQ(dq.RoutedLinkHandle.Num, 0);
        EXPECT_EQ(dq.FreeRoutedLinkHandle.Num, dq.SndRouteMax);
        EXPECT_EQ(dq.SysLinkHandle.Num, 0);
        EXPECT_EQ(dq.FreeSysLinkHandle.Num, dq.SndSysMax);
        EXPECT_EQ(win.SipIndex, kNoLink);
        EXPECT_EQ(win.SysLinkHandle.Num, 0);
        EXPECT_EQ(SipRow(kUpLine)->RoutedOccupyingSndWinIdx, kNoLink);
        // The message stays in its slot; D1's queue is untouched.
        EXPECT_EQ(PriorityCtlRow(0, 0)->MsgsLinkHandle.Num, 1);
        EXPECT_EQ(DefaultQueRow(kD1Row)->FreeSysLinkHandle.Num, DefaultQueRow(kD1Row)->SndSysMax);

        // UP comes back: the window takes its line again at its next turn.
        Advance(31);
        ASSERT_TRUE(UpLineRegistered(up_));
        zor_send();
        EXPECT_EQ(SndWinRow(0)->SipIndex, kUpLine);
    });
}

}  // namespace
