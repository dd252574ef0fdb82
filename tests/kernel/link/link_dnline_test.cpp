// Down-node lines against a fake down node: the login and each reject
// reason, the 120-second limit, running out of slots, trickled bytes, bad
// heads, beats and the receive time-out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_test_kernel.h"
#include "support/log_lines.h"

namespace {

using namespace linktest;

// Picked before the node is made from a configuration that names it.
struct ListenPortHolder {
    int port_ = FreePort();
};

// The up line is on demand and left idle: only down lines move.
class DnLine : protected ListenPortHolder, public kerneltest::NodeTest {
protected:
    DnLine() : NodeTest(LinkConfig(port_, FreePort(), "DIAL")) {}
    // A peer connected and accepted by the kernel.
    std::unique_ptr<FakePeer> Accepted() {
        auto peer = std::make_unique<FakePeer>();
        EXPECT_TRUE(peer->Connect(port_));
        const int before = DnSlotsIn(SIP_REGISTERING);
        for (int k = 0; k < 2000 && DnSlotsIn(SIP_REGISTERING) == before; ++k) Pump();
        return peer;
    }
    // D1 logged in; the ACCEPT it got.
    std::unique_ptr<FakePeer> LoggedIn(Bytes* accept = nullptr) {
        auto peer = Accepted();
        peer->Send(RegPacket({"D1", "N0", kD1Password}));
        const Bytes got = peer->ReadPacket(Pump);
        if (accept != nullptr) *accept = got;
        return peer;
    }
    // A packet written byte by byte from the format: every byte not listed is zero.
    static Bytes Expected(std::size_t len, const std::map<std::size_t, std::uint8_t>& bytes) {
        Bytes p(len, 0);
        for (const auto& [at, value] : bytes) p[at] = value;
        return p;
    }
};

TEST_F(DnLine, LoginIsAcceptedWithTheFormatsBytesAndTheSlotTakesThePeersSizes) {
    InNode([&] {
        StartLines();
        Bytes accept;
        auto peer = LoggedIn(&accept);
        // UD_ACCEPT N0 -> D1: type 3, PktLen 228, dest "D1", src "N0", this node's RcvHistoryMsgNum
        // big-endian at 132, sum 474 + those two bytes.
        const int history = View().Krnl.Ctrl->Sys.RcvHistoryMsgNum;
        const auto high = static_cast<std::uint8_t>(history >> 8), low = static_cast<std::uint8_t>(history & 0xFF);
        const int sum = 474 + high + low;
        EXPECT_EQ(accept, Expected(228, {{0, 3}, {2, 0}, {3, 228}, {4, 'D'}, {5, '1'}, {25, 'N'}, {26, '0'},
                                         {132, high}, {133, low}, {226, static_cast<std::uint8_t>(sum >> 8)},
                                         {227, static_cast<std::uint8_t>(sum & 0xFF)}}));
        const int slot = DnSlotIn(SIP_CONNECTED);
        ASSERT_GE(slot, 0);
        const SIP& sip = *SipRow(slot);
        EXPECT_STREQ(sip.PeerName, "D1");
        EXPECT_EQ(sip.Beattimev, 5);
        EXPECT_EQ(sip.Deadtimev, 20);
        EXPECT_EQ(sip.MaxSndBlockNum, 4);   // the peer's receive count
        EXPECT_EQ(sip.MaxRcvBlockNum, 3);   // the peer's send count
        EXPECT_EQ(sip.RemTimeToSnd, 5);
        EXPECT_EQ(sip.RemTimeToFail, 20);
        const ANP& anp = *AnpRow(sip.AnpIdx);
        EXPECT_STREQ(anp.name, "D1");
        EXPECT_EQ(anp.stats, SIP_CONNECTED);
        EXPECT_EQ(anp.index, slot);
    });
}

TEST_F(DnLine, APeersZeroBlockCountsAreTakenAsOne) {
    InNode([&] {
        StartLines();
        auto peer = Accepted();
        RegFields reg{"D1", "N0", kD1Password};
        reg.sndBlocks = reg.rcvBlocks = 0;
        peer->Send(RegPacket(reg));
        ASSERT_EQ(peer->ReadPacket(Pump)[0], 3);   // ACCEPT
        const SIP& sip = *SipRow(DnSlotIn(SIP_CONNECTED));
        // Zero packets per pass would stop the line for good.
        EXPECT_EQ(sip.MaxSndBlockNum, 1);
        EXPECT_EQ(sip.MaxRcvBlockNum, 1);
    });
}

TEST_F(DnLine, EachRejectReasonIsSentAndTheSlotClosed) {
    struct Case {
        RegFields reg;
        std::int16_t reason;
    };
    const std::vector<Case> cases = {
        {{"", "N0", ""}, -2},                    // no own name
        {{"D1", "NX", kD1Password}, -1},         // wrong up-node name
        {{"D9", "N0", ""}, -2},                  // not a configured down node
        {{"D2", "N0", ""}, -9},                  // paused
        {{"D3", "N0", ""}, -2},                  // not from its configured address
        {{"D1", "N0", "WqWrongHash01"}, -3},     // wrong password
        {{"D1", "N0", ""}, -3},                  // no password given where one is needed
    };
    InNode([&] {
        StartLines();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reg.myName + " " + std::to_string(c.reason));
            auto peer = Accepted();
            peer->Send(RegPacket(c.reg));
            const Bytes rej = peer->ReadPacket(Pump);
            ASSERT_EQ(rej.size(), 228u);
            EXPECT_EQ(rej[0], 4);
            EXPECT_EQ(static_cast<std::int16_t>(BE16At(rej, 134)), c.reason);
            EXPECT_EQ(TextAt(rej, 4, 21), c.reg.myName);
            EXPECT_TRUE(peer->WaitClosed(Pump));
            EXPECT_EQ(DnSlotsIn(SIP_REGISTERING) + DnSlotsIn(SIP_CONNECTED), 0);
        }
        // A down node without a password is let in, and logged.
        auto peer = Accepted();
        peer->Send(RegPacket({"D4", "N0", "WqAnyHash0001"}));
        EXPECT_EQ(peer->ReadPacket(Pump)[0], 3);
        const std::string log = node_.SysLog();
        EXPECT_NE(log.find("no password needed"), std::string::npos);
        EXPECT_NE(log.find("Down node [D4] has no DownPassword"), std::string::npos);
        // No password text reaches the log.
        EXPECT_EQ(log.find("WqWrongHash01"), std::string::npos);
        EXPECT_EQ(log.find(kD1Password), std::string::npos);
    });
}

TEST_F(DnLine, NamesSentBeforeLoginStayOnOneLogLine) {
    const std::vector<std::string> names = {
        "D\nE 1215 00:00:00.000|", "\r\x1b[2J\x1b[H", std::string("\x01\x7f\xff\t\v\f", 6),
        std::string(20, '\n'),  // a name that fills its field, no NUL
    };
    InNode([&] {
        StartLines();
        for (const std::string& name : names) {
            auto peer = Accepted();
            peer->Send(RegPacket({name, "N0", ""}));
            EXPECT_EQ(peer->ReadPacket(Pump).at(0), 4);  // refused
            EXPECT_TRUE(peer->WaitClosed(Pump));
        }
        const std::string log = node_.SysLog();
        EXPECT_NE(log.find("[D\\x0aE 1215"), std::string::npos) << log;
        EXPECT_EQ(logcheck::LinesWithoutHeader(log), std::vector<std::string>{}) << log;
    });
}

TEST_F(DnLine, AFailedLoginLeavesTheRegisteredNodeAndAnAcceptedOneReplacesIt) {
    InNode([&] {
        StartLines();
        auto first = LoggedIn();
        const int firstSlot = DnSlotIn(SIP_CONNECTED);
        auto impostor = Accepted();
        impostor->Send(RegPacket({"D1", "N0", "WqWrongHash01"}));
        EXPECT_EQ(impostor->ReadPacket(Pump)[0], 4);
        EXPECT_EQ(SipRow(firstSlot)->stats, SIP_CONNECTED);

        auto second = LoggedIn();
        EXPECT_TRUE(first->WaitClosed(Pump));
        EXPECT_EQ(DnSlotsIn(SIP_CONNECTED), 1);
        EXPECT_NE(DnSlotIn(SIP_CONNECTED), firstSlot);
    });
}

TEST_F(DnLine, AStrangerSendingAnythingButALoginIsClosed) {
    InNode([&] {
        StartLines();
        auto peer = Accepted();
        peer->Send(Sealed(Head(1, 0, 228, "N0", "XX")));
        EXPECT_TRUE(peer->WaitClosed(Pump));
        EXPECT_NE(node_.SysLog().find("not taken before the login"), std::string::npos);
    });
}

TEST_F(DnLine, AConnectionThatDoesNotLogInWithin120SecondsIsClosed) {
    InNode([&] {
        StartLines();
        auto peer = Accepted();
        const int slot = DnSlotIn(SIP_REGISTERING);
        EXPECT_EQ(SipRow(slot)->RemTimeToFail, 120);
        Advance(119);
        EXPECT_EQ(SipRow(slot)->stats, SIP_REGISTERING);
        Advance(1);
        EXPECT_EQ(SipRow(slot)->stats, SIP_FREE);
        EXPECT_TRUE(peer->WaitClosed(Pump));
        EXPECT_NE(node_.SysLog().find("Moni_DnNode: reg timeout"), std::string::npos);
    });
}

TEST_F(DnLine, SlotsRunOutOnlyWhileARegisteredNodeHoldsOne) {
    InNode([&] {
        StartLines();
        std::vector<std::unique_ptr<FakePeer>> strangers;
        // All slots held by strangers: the oldest gives way to the next.
        for (int k = 0; k < kDnSlots; ++k) strangers.push_back(Accepted());
        Advance(1);
        strangers.push_back(Accepted());
        EXPECT_TRUE(strangers.front()->WaitClosed(Pump));
        EXPECT_EQ(DnSlotsIn(SIP_REGISTERING), kDnSlots);
        strangers.clear();
        for (int k = 0; k < 2000 && DnSlotsIn(SIP_REGISTERING) > 0; ++k) Pump();

        // One slot registered, the others taken: the next is refused.
        auto d1 = LoggedIn();
        for (int k = 1; k < kDnSlots; ++k) strangers.push_back(Accepted());
        FakePeer extra;
        ASSERT_TRUE(extra.Connect(port_));
        EXPECT_TRUE(extra.WaitClosed(Pump));
        EXPECT_NE(node_.SysLog().find("run out of SIP"), std::string::npos);
        EXPECT_EQ(DnSlotsIn(SIP_CONNECTED), 1);
    });
}

TEST_F(DnLine, PacketsTrickledOneByteAtATimeAreAssembled) {
    InNode([&] {
        StartLines();
        auto peer = Accepted();
        peer->SendTrickled(RegPacket({"D1", "N0", kD1Password}), Pump);
        EXPECT_EQ(peer->ReadPacket(Pump)[0], 3);
        const int slot = DnSlotIn(SIP_CONNECTED);
        ASSERT_GE(slot, 0);
        SipRow(slot)->stats = SIP_SPECIAL_TEST;
        peer->SendTrickled(Sealed(Head(1, 0, 228, "N0", "D1")), Pump);
        for (int k = 0; k < 2000 && SipRow(slot)->stats != SIP_CONNECTED; ++k) Pump();
        EXPECT_EQ(SipRow(slot)->stats, SIP_CONNECTED);   // a beat ends the test state
    });
}

// A beat head that claims another length.
Bytes WithPktLen(std::uint16_t len) {
    Bytes p = Head(1, 0, 228, "N0", "D1");
    PutBE16(p, 2, len);
    return Sealed(p);
}

TEST_F(DnLine, ABadHeadClosesTheLineWithError16) {
    struct Case {
        const char* what;
        Bytes packet;
    };
    Bytes offByOne = Sealed(Head(1, 0, 228, "N0", "D1"));
    offByOne[227] = static_cast<std::uint8_t>(offByOne[227] + 1);
    const std::vector<Case> cases = {
        {"checksum off by one", offByOne},
        {"PktLen 227", WithPktLen(227)},
        {"PktLen 10001", WithPktLen(10001)},
    };
    InNode([&] {
        StartLines();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto peer = LoggedIn();
            peer->Send(c.packet);
            EXPECT_TRUE(peer->WaitClosed(Pump));
            EXPECT_EQ(DnSlotsIn(SIP_CONNECTED), 0);
        }
        const std::string log = node_.SysLog();
        std::size_t count = 0;
        for (std::size_t at = log.find("head chksum error"); at != std::string::npos;
             at = log.find("head chksum error", at + 1))
            ++count;
        EXPECT_EQ(count, cases.size());
    });
}

TEST_F(DnLine, PacketsTooShortForTheirTypeCloseTheLine) {
    InNode([&] {
        StartLines();
        for (const std::uint8_t type : {5, 9, 13}) {
            SCOPED_TRACE(int{type});
            auto peer = LoggedIn();
            peer->Send(Sealed(Head(type, 0, 240, "N0", "D1")));
            EXPECT_TRUE(peer->WaitClosed(Pump));
        }
        // A login packet cut to the head alone.
        auto peer = Accepted();
        peer->Send(Sealed(Head(2, 0, 300, "N0", "D1")));
        peer->Send(Bytes(72, 0));
        EXPECT_TRUE(peer->WaitClosed(Pump));
        EXPECT_NE(node_.SysLog().find("too short for its type"), std::string::npos);
    });
}

TEST_F(DnLine, ARegisteredLineBeatsAndTimesOutWhenThePeerFallsSilent) {
    InNode([&] {
        StartLines();
        auto peer = LoggedIn();
        const int slot = DnSlotIn(SIP_CONNECTED);
        Advance(5);
        const Bytes beat = peer->ReadPacket(Pump);
        // UD_BEAT N0 -> D1: type 1, PktLen 228, sum 472.
        EXPECT_EQ(beat, Expected(228, {{0, 1}, {2, 0}, {3, 228}, {4, 'D'}, {5, '1'}, {25, 'N'}, {26, '0'},
                                       {226, 0x01}, {227, 0xD8}}));
        EXPECT_EQ(SipRow(slot)->RemTimeToSnd, 5);
        // A beat from the peer restarts its dead countdown.
        Advance(10);
        peer->Send(Sealed(Head(1, 0, 228, "N0", "D1")));
        for (int k = 0; k < 100 && SipRow(slot)->RemTimeToFail != 20; ++k) Pump();
        EXPECT_EQ(SipRow(slot)->RemTimeToFail, 20);
        Advance(20);
        EXPECT_EQ(SipRow(slot)->stats, SIP_FREE);
        EXPECT_NE(node_.SysLog().find("Moni_DnNode: rcv timeout"), std::string::npos);
    });
}

TEST_F(DnLine, ALineWhoseSocketIsGoneIsClosedAlone) {
    InNode([&] {
        StartLines();
        auto d1 = LoggedIn();
        auto stranger = Accepted();
        const int slot = DnSlotIn(SIP_CONNECTED);
        close(static_cast<int>(SipRow(slot)->sockid));
        for (int k = 0; k < 100 && SipRow(slot)->stats != SIP_FREE; ++k) Pump();
        EXPECT_EQ(SipRow(slot)->stats, SIP_FREE);
        EXPECT_EQ(DnSlotsIn(SIP_REGISTERING), 1);
        EXPECT_NE(node_.SysLog().find("CheckBadSocket idx=" + std::to_string(slot)), std::string::npos);
    });
}

}  // namespace
