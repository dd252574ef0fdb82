// The data exit on a line's message blocks: which packets pass through it,
// the replaced body and its length in both directions and in small-packet
// mode, and a failing exit that leaves nothing queued.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/link/data_exit.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/pkt_order.h"
#include "link_test_view.h"

namespace {

// Must equal the byte used by the xor exit library, or the expected bodies below would not match.
// XOR with the same byte twice gives back the input, so one exit build serves both the sending and
// the receiving side.
constexpr std::uint8_t kXor = 0x5A;

// Calls SndDataExit and RcvDataExit directly on a prepared line buffer, with no socket involved,
// so each test can set the length and state it wants.
class DataExitTest : public LinkTestView {
protected:
    void SetUp() override {
        LinkTestView::SetUp();
        UseExitHome(LINKEXIT_HOME_XOR);
        sip_ = &Line(kUpLine);
        std::strcpy(sip_->PeerName, "NODEB");
        sip_->SecExitDefine = kSecNetSec | kSecTransSec;
    }

    // A line buffer holding a packet: host-form head, then `body` from 276.
    static std::vector<std::uint8_t> Buffer(std::uint8_t type, std::uint8_t pkt, const std::vector<std::uint8_t>& body) {
        // Zero-filled to the full line size: the small-packet test relies on the bytes after the
        // body already being zero padding.
        std::vector<std::uint8_t> buf(kLineBufSize, 0);
        UD_HEAD h{};
        h.Type = type;
        h.Pkt = pkt;
        h.PktLen = static_cast<std::int16_t>(kMsgHeadLen + body.size());
        std::strcpy(h.src, "NODEA");
        std::strcpy(h.dest, "NODEB");
        h.ChkSum = 0;
        PutHostRecord(std::span(buf), 0, h);
        // A fixed non-zero pattern, so that an exit reaching into this record would show up in the
        // comparison with the earlier copy.
        std::memset(buf.data() + kMsgPkOffset, 0x11, kMsgPkSize);
        // An empty vector may return a null pointer from data(), which memcpy must not be given
        // even for zero bytes.
        if (!body.empty()) std::memcpy(buf.data() + kMsgHeadLen, body.data(), body.size());
        return buf;
    }
    static std::vector<std::uint8_t> Body(std::size_t n) {
        std::vector<std::uint8_t> body(n);
        // Gives 1, 8, 15 and so on, so neighbouring bytes differ and a shifted or truncated body
        // is noticed.
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return body;
    }
    static std::vector<std::uint8_t> Xored(std::vector<std::uint8_t> bytes) {
        for (auto& b : bytes) b ^= kXor;
        return bytes;
    }
    // Takes the length from the packet's own head, so a wrong PktLen left by the exit changes the
    // size of the result and fails the comparison. PktLen must be at least kMsgHeadLen.
    static std::vector<std::uint8_t> BodyOf(const std::vector<std::uint8_t>& buf) {
        const int len = HeadOf(buf).PktLen;
        return {buf.begin() + kMsgHeadLen, buf.begin() + len};
    }

    SIP* sip_ = nullptr;
};

TEST_F(DataExitTest, OnlyMessageBlocksOfBufferAndFileMessagesOnTransSecLinesPassThroughTheExit) {
    struct Case { const char* name; std::uint8_t type, pkt; std::size_t bodyLen; std::int32_t bits; bool passes; };
    const Case cases[] = {
        {"buffer message block", UD_BUFMSG, MSGBLOCK, 40, kSecNetSec | kSecTransSec, true},
        {"file message block", UD_FILEMSG, MSGBLOCK, 40, kSecTransSec, true},
        {"event message block", UD_EVENTMSG, MSGBLOCK, 40, kSecTransSec, false},
        {"acknowledgement", UD_BUFMSG, MSGACK, 0, kSecTransSec, false},
        {"block without a body", UD_BUFMSG, MSGBLOCK, 0, kSecTransSec, false},
        {"check packet", UD_CHECK, CHKREQ, 40, kSecTransSec, false},
        {"NetSec alone", UD_BUFMSG, MSGBLOCK, 40, kSecNetSec, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sip_->SecExitDefine = c.bits;
        const std::vector<std::uint8_t> body = Body(c.bodyLen);
        std::vector<std::uint8_t> buf = Buffer(c.type, c.pkt, body);
        const std::vector<std::uint8_t> before = buf;
        LineSndState state{};
        int length = kMsgHeadLen + static_cast<int>(c.bodyLen);
        state.Length = static_cast<std::uint16_t>(length);
        // The result is 1 whether the packet went through the exit or was passed over; only the
        // buffer's content tells the two apart.
        ASSERT_EQ(SndDataExit(kUpLine, 1, state, buf, length), 1);
        EXPECT_EQ(length, kMsgHeadLen + static_cast<int>(c.bodyLen));
        if (!c.passes) {
            EXPECT_EQ(buf, before);
            continue;
        }
        EXPECT_EQ(BodyOf(buf), Xored(body));
        // Head and MSG_PK stay outside the exit; the checksum is the new head's.
        EXPECT_TRUE(std::equal(buf.begin() + kMsgPkOffset, buf.begin() + kMsgHeadLen, before.begin() + kMsgPkOffset));
        const UD_HEAD h = HeadOf(buf);
        EXPECT_EQ(h.ChkSum, PktHeadChkSum(h));
        // Buffer() stored a zero checksum, so a non-zero value shows that the head was rewritten
        // after the exit ran.
        EXPECT_NE(h.ChkSum, 0);
    }
}

TEST_F(DataExitTest, ABodySentThroughTheExitIsRestoredByThePeersExit) {
    const std::vector<std::uint8_t> body = Body(kMaxPktLen - kMsgHeadLen);  // the largest block
    std::vector<std::uint8_t> buf = Buffer(UD_BUFMSG, MSGBLOCK, body);
    LineSndState snd{};
    int length = kMaxPktLen;
    ASSERT_EQ(SndDataExit(kUpLine, 1, snd, buf, length), 1);
    // Without this check, an exit that did nothing in either direction would also pass the
    // restoration test.
    EXPECT_NE(BodyOf(buf), body);

    LineRcvState rcv{};
    rcv.Received = static_cast<std::uint16_t>(length);
    sip_ = &Line(kDownLine);
    sip_->SecExitDefine = kSecTransSec;
    // The buffer just transformed for sending serves as the received packet, so the second XOR
    // must undo the first.
    ASSERT_EQ(RcvDataExit(kDownLine, rcv, buf), 1);
    EXPECT_EQ(rcv.Received, kMaxPktLen);
    EXPECT_EQ(BodyOf(buf), body);
}

TEST_F(DataExitTest, InSmallPacketModeTheExitSeesTheBodyWithoutPaddingOnBothSides) {
    Sys().LargeMsgSize = 1;
    const std::vector<std::uint8_t> body = Body(24);
    std::vector<std::uint8_t> buf = Buffer(UD_BUFMSG, MSGBLOCK, body);
    LineSndState snd{};
    int length = kMsgHeadLen + 24;   // the packet's own length; zo_send pads after
    ASSERT_EQ(SndDataExit(kUpLine, 1, snd, buf, length), 1);
    EXPECT_EQ(length, kMsgHeadLen + 24);
    EXPECT_EQ(HeadOf(buf).PktLen, kMsgHeadLen + 24);
    EXPECT_EQ(BodyOf(buf), Xored(body));

    // Received padded to 1461 bytes: the padding never reaches the exit
    // (XORed it would no longer be zero).
    LineRcvState rcv{};
    // The head still says 276 + 24 = 300 bytes while 1461 count as received, so the receiving side
    // has to take the body's length from the head.
    rcv.Received = kSmallPktLen;
    ASSERT_EQ(RcvDataExit(kUpLine, rcv, buf), 1);
    EXPECT_EQ(rcv.Received, kSmallPktLen);
    EXPECT_EQ(BodyOf(buf), body);
    for (int i = kMsgHeadLen + 24; i < kSmallPktLen; ++i) ASSERT_EQ(buf[static_cast<std::size_t>(i)], 0) << i;
}

TEST_F(DataExitTest, AFailingExitLeavesNoPacketQueuedAndTheLineOpen) {
    // Two ways to fail: a library whose exits refuse, and a home directory with no library to
    // load.
    for (const char* home : {LINKEXIT_HOME_REFUSE, "/nonexistent-home"}) {
        SCOPED_TRACE(home);
        UseExitHome(home);
        std::vector<std::uint8_t> buf = Buffer(UD_BUFMSG, MSGBLOCK, Body(10));
        LineSndState snd{};
        // Makes the packet look queued, 286 bytes with none sent, so the checks below can see the
        // failure clear it.
        snd.Length = kMsgHeadLen + 10;
        int length = snd.Length;
        EXPECT_EQ(SndDataExit(kUpLine, 1, snd, buf, length), -1);
        EXPECT_EQ(snd.Length, snd.Sent);   // the send buffer is free again
        EXPECT_EQ(snd.Length, 0);

        LineRcvState rcv{};
        rcv.Received = kMsgHeadLen + 10;
        EXPECT_EQ(RcvDataExit(kUpLine, rcv, buf), -1);
    }
    EXPECT_TRUE(Logged("zo_send: DataChannelExit error, idx=1 [NODEB] udtype=5,nbyte=286"));
    EXPECT_TRUE(Logged("zo_receive: DataChannelExit error, idx=1 [NODEB] udtype=5,nbyte=286"));
    EXPECT_TRUE(Logged("In InitExitProc: get dll error"));
    EXPECT_EQ(sip_->stats, 0);   // nothing here closes the line
}

TEST_F(DataExitTest, APacketNotSentWholeIsLeftToItself) {
    std::vector<std::uint8_t> buf = Buffer(UD_BUFMSG, MSGBLOCK, Body(100));
    const std::vector<std::uint8_t> before = buf;
    LineSndState snd{};
    // Here 326 bytes are offered while the head says 376, so the exit would get only part of the
    // body.
    int length = kMsgHeadLen + 50;   // the first part of a forwarded packet
    EXPECT_EQ(SndDataExit(kUpLine, 1, snd, buf, length), 1);
    length = kMsgHeadLen + 100;
    // Now the length matches the head, but the second argument is 0, and the packet must still be
    // left unchanged.
    EXPECT_EQ(SndDataExit(kUpLine, 0, snd, buf, length), 1);
    EXPECT_EQ(buf, before);
}

}  // namespace
