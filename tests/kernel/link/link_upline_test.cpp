// Up-node lines against a fake up node: connect and login with the format's
// registration bytes, reconnects after a loss, the effect of each reject
// reason, small-packet mode, an address that cannot be used, and the
// monitor's control of an on-demand line.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "node/segments.h"

namespace {

using namespace linktest;

// The peer holder is the first base on purpose: bases are built in the order they are declared, so
// upPort_ has its value when the configuration text for NodeTest is put together. With the two
// swapped, the text would take an uninitialised port.
class UpLine : protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    explicit UpLine(const std::string& lineType = "LAN10M", const std::string& systemExtra = "")
        : NodeTest(LinkConfig(FreePort(), upPort_, lineType, systemExtra)) {}

    // The kernel connects and sends its registration; the peer answers.
    Bytes Connected(bool small = false) {
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        EXPECT_TRUE(up_.AcceptFrom(Pump));
        return up_.ReadPacket(Pump, small);
    }
    // Sends a packet that is a head alone, 228 bytes from UP to N0. The reason goes in big-endian
    // at 134 before sealing, since the checksum covers it: -4 becomes FF FC.
    void Answer(std::uint8_t type, std::int16_t reason = 0, bool small = false) {
        Bytes p = Head(type, 0, 228, "N0", "UP");
        PutBE16(p, 134, static_cast<std::uint16_t>(reason));
        p = Sealed(p);
        // Padded after sealing, so the head still says 228 while 1461 bytes go out.
        if (small) p.resize(1461);
        up_.Send(p);
    }
    static void PumpUntil(std::uint8_t stats) {
        // Gives up silently after 2000 passes, so callers check the state themselves.
        for (int k = 0; k < 2000 && SipRow(kUpLine)->stats != stats; ++k) Pump();
    }
};

TEST_F(UpLine, ConnectsAndLogsInWithTheFormatsRegistrationBytes) {
    InNode([&] {
        StartLines();
        const Bytes reg = Connected();
        // UD_REG N0 -> UP, 320 bytes, this node's RcvHistoryMsgNum big-endian at 132; head sum
        // 2 + 0x01 + 0x40 + 'U' + 'P' + 'N' + '0' = 358 = 0x0166, plus the two history bytes.
        const int history = View().Krnl.Ctrl->Sys.RcvHistoryMsgNum;
        // Taken from the loaded record rather than from the configuration text. If it holds the
        // configured 5, high is 0 and low is 5, the sum is 363 = 0x016B, and bytes 226 and 227 are
        // 0x01 and 0x6B.
        const auto high = static_cast<std::uint8_t>(history >> 8), low = static_cast<std::uint8_t>(history & 0xFF);
        const int sum = 358 + high + low;
        // Holds only the bytes that are not zero by design. The registration body starts at 228,
        // so the line type at body offset 1 is packet byte 229. A big-endian 7 in bytes 230 and
        // 231 needs only the entry for 231, and 8192 = 0x2000 in bytes 240 to 243 only the one for
        // 242.
        std::map<std::size_t, std::uint8_t> want = {
            {0, 2}, {2, 0x01}, {3, 0x40}, {4, 'U'}, {5, 'P'}, {25, 'N'}, {26, '0'}, {132, high}, {133, low},
            {226, static_cast<std::uint8_t>(sum >> 8)}, {227, static_cast<std::uint8_t>(sum & 0xFF)},
            {229, '1'},                  // LAN10M
            {231, 7}, {233, 25},         // BeatTime, DeadTime
            {237, 2}, {239, 3},          // SendBlock, RecvBlock
            {242, 0x20}, {246, 0x10},    // SendBuf 8192, RecvBuf 4096
            {248, 'N'}, {249, '0'}, {282, 'U'}, {283, 'P'},
        };
        const std::string alias = "ALIAS0", password = kSelfPassword;
        // The alias starts at body offset 41 (228 + 41 = 269) and the password at 75 (228 + 75 =
        // 303).
        for (std::size_t k = 0; k < alias.size(); ++k) want[269 + k] = static_cast<std::uint8_t>(alias[k]);
        for (std::size_t k = 0; k < password.size(); ++k) want[303 + k] = static_cast<std::uint8_t>(password[k]);
        ASSERT_EQ(reg.size(), 320u);
        // An offset missing from the map must be zero, so stray bytes behind the names fail too.
        for (std::size_t k = 0; k < reg.size(); ++k)
            EXPECT_EQ(int{reg[k]}, want.count(k) ? int{want[k]} : 0) << "byte " << k;
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_REGISTERING);
        EXPECT_EQ(SipRow(kUpLine)->RemTimeToFail, 10);   // ConnTime once the registration is out

        Answer(UD_ACCEPT);
        PumpUntil(SIP_CONNECTED);
        const SIP& sip = *SipRow(kUpLine);
        EXPECT_EQ(sip.stats, SIP_CONNECTED);
        // Acceptance replaces the login limit of 10 with BeatTime 7 for sending and DeadTime 25
        // for failing.
        EXPECT_EQ(sip.RemTimeToSnd, 7);
        EXPECT_EQ(sip.RemTimeToFail, 25);
        EXPECT_EQ(AnpRow(kUpLine)->stats, SIP_CONNECTED);
        EXPECT_EQ(AnpRow(kUpLine)->index, kUpLine);
    });
}

TEST_F(UpLine, ALostLineReconnectsAfterConnWaitTime) {
    InNode([&] {
        StartLines();
        Connected();
        Answer(UD_ACCEPT);
        PumpUntil(SIP_CONNECTED);
        up_.Close();
        // The loss is noticed by loop passes alone; the clock has not moved, so the full wait of
        // 30 is still ahead.
        PumpUntil(SIP_DISCONNECTED);
        ASSERT_EQ(SipRow(kUpLine)->stats, SIP_DISCONNECTED);
        EXPECT_EQ(SipRow(kUpLine)->RemTimeToSnd, 30);
        EXPECT_EQ(AnpRow(kUpLine)->index, -1);
        // One second short of ConnWaitTime: 29 of 30 are gone and no socket may be open yet. The
        // next second starts the connect.
        Advance(29);
        EXPECT_EQ(SipRow(kUpLine)->sockid, 0u);
        Advance(1);
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTING);
        EXPECT_EQ(Connected()[0], UD_REG);
    });
}

// The cases share one kernel and one growing log. The log search still tells them apart, because
// each reason has its own text.
TEST_F(UpLine, ARejectStopsTheLineForGoodExceptForAStatusError) {
    struct Case {
        std::int16_t reason;
        const char* text;
    };
    const std::vector<Case> cases = {
        {-1, "up node not configured correct"}, {-2, "Not configured on up node,Quit!!!"},
        {-3, "Password Invalid"},               {-5, "Name Conflict"},
        {-9, "Disable By UpNode,Quit!!!"},      {-7, "Cheating Me!"},
        {-4, "Status error"},
    };
    InNode([&] {
        StartLines();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reason);
            SIP& sip = *SipRow(kUpLine);
            // Skipped in the first round, where StartLines has already begun the connect. After a
            // stop, clearing FailFlag and the wait lets the next tick connect again.
            if (sip.sockid == 0) {
                // As after a restart of the kernel.
                sip.FailFlag = 0;
                sip.stats = SIP_DISCONNECTED;
                sip.RemTimeToSnd = 0;
                Advance(1);
            }
            Connected();
            Answer(UD_REJ, c.reason);
            // Waits for the socket to close, not for a state, because the final state differs
            // between the reasons.
            for (int k = 0; k < 2000 && sip.sockid != 0; ++k) Pump();
            EXPECT_EQ(sip.sockid, 0u);
            EXPECT_NE(node_.SysLog().find(std::string("r_uRemREJ, idx=1 [UP] ") + c.text), std::string::npos);
            const bool retries = c.reason == kRejStatus;
            EXPECT_EQ(sip.stats, retries ? SIP_DISCONNECTED : SIP_STOPPED);
            EXPECT_EQ(sip.FailFlag, retries ? 0 : 1);
            // A full ConnWaitTime: a status error is retried by now, while a stopped line must
            // stay down.
            Advance(30);
            EXPECT_EQ(sip.stats, retries ? SIP_CONNECTING : SIP_STOPPED);
        }
    });
}

TEST_F(UpLine, AnAddressThatIsNotDottedStopsTheLine) {
    InNode([&] {
        // Changed in the loaded table before StartLines, whose first tick is what tries the
        // address.
        std::strcpy(View().Krnl.UpNode[0].NodeIP, "999.1.1.1");
        StartLines();
        EXPECT_EQ(SipRow(kUpLine)->FailFlag, 1);
        EXPECT_EQ(SipRow(kUpLine)->sockid, 0u);
        EXPECT_NE(node_.SysLog().find("gethostbyaddr [999.1.1.1] error"), std::string::npos);
        // Twice ConnWaitTime, so a retry would have shown itself.
        Advance(60);
        EXPECT_EQ(SipRow(kUpLine)->sockid, 0u);
    });
}

class SmallPktUpLine : public UpLine {
protected:
    SmallPktUpLine() : UpLine("LAN10M", "LargeMsgSize = 1\n") {}
};

TEST_F(SmallPktUpLine, EveryShortPacketTakes1461BytesOnTheWire) {
    InNode([&] {
        StartLines();
        // The padded packet comes back as its own 320 bytes.
        const Bytes reg = Connected(true);
        ASSERT_EQ(reg.size(), 320u);
        EXPECT_EQ(TextAt(reg, 248, 21), "N0");
        Answer(UD_ACCEPT, 0, true);
        PumpUntil(SIP_CONNECTED);
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTED);
        // BeatTime after the login, so a beat is due; its head of 228 bytes is padded on the wire
        // like the others.
        Advance(7);
        const Bytes beat = up_.ReadPacket(Pump, true);
        ASSERT_EQ(beat.size(), 228u);
        EXPECT_EQ(beat[0], UD_BEAT);
    });
}

class DialUpLine : public UpLine {
protected:
    DialUpLine() : UpLine("DIAL") {}
};

TEST_F(DialUpLine, TheMonitorsTagOpensAndClosesTheLine) {
    InNode([&] {
        StartLines();
        // A LAN line would have connected at the first tick; this one waits for its tag.
        Advance(5);
        EXPECT_EQ(SipRow(kUpLine)->sockid, 0u);   // tag 0: left alone
        AnpRow(kUpLine)->tag = kAnpTagKeep;
        // The tag is acted on by the timer step, so a tick must follow each change of it.
        Advance(1);
        Connected();
        Answer(UD_ACCEPT);
        PumpUntil(SIP_CONNECTED);
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTED);
        // Far beyond both BeatTime 7 and DeadTime 25.
        Advance(100);   // on-demand lines are neither beaten nor timed out here
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTED);
        AnpRow(kUpLine)->tag = kAnpTagCloseAsked;
        Advance(1);
        EXPECT_EQ(SipRow(kUpLine)->sockid, 0u);
        // The kernel answers the request by moving the tag on to closed.
        EXPECT_EQ(AnpRow(kUpLine)->tag, kAnpTagClosed);
        EXPECT_TRUE(up_.WaitClosed(Pump));
    });
}

}  // namespace
