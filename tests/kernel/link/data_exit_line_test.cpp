// The data exit on a line as the link sends and receives: a message block
// goes out through zo_send, crosses a socket pair XORed by the exit on the
// sending side, and comes back whole through RcvBLK and the receiving
// side's exit; a refusing exit sends nothing and queues nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "kernel/kernel_steps.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/lines.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "link_test_view.h"

namespace {

class DataExitLineTest : public LinkTestView {
protected:
    void SetUp() override {
        LinkTestView::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0);
        Open(kUpLine, fds_[0], "NODEB");
        Open(kDownLine, fds_[1], "NODEA");
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
        LinkTestView::TearDown();
    }
    void Open(int line, int fd, const char* peer) {
        SIP& sip = Line(line);
        sip.sockid = static_cast<std::uint32_t>(fd);
        sip.stats = SIP_CONNECTED;
        sip.SecExitDefine = kSecNetSec | kSecTransSec;
        sip.AnpIdx = -1;
        std::strcpy(sip.PeerName, peer);
        SndStateOf(line)->BufSize = kLineBufSize;
    }

    // Block 0 of a buffer message in host form: information, then data.
    static std::vector<std::uint8_t> Block0(const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> p(kBlock0DataOffset + data.size(), 0);
        UD_HEAD h{};
        h.Type = UD_BUFMSG;
        h.Pkt = MSGBLOCK;
        h.PktLen = static_cast<std::int16_t>(p.size());
        std::strcpy(h.dest, "NODEB");
        std::strcpy(h.src, "NODEA");
        std::strcpy(h.RcvQName, "Q1");
        PutHead(p, h);
        MSG_PK pk{7, 8, 9, {10, 11, 12}, 0, 4, 1, 0, 3, -2, -2};
        PutHostRecord(std::span(p), kMsgPkOffset, pk);
        ZORMSG_INFO info{};
        std::strcpy(info.VersionId, "630");
        std::strcpy(info.QueName, "Q1");
        info.MsgLen = static_cast<std::int32_t>(data.size());
        info.MsgId = {100, 200, 300};
        PutHostRecord(std::span(p), kBlock0InfoOffset, info);
        std::copy(data.begin(), data.end(), p.begin() + kBlock0DataOffset);
        return p;
    }

    // The bytes waiting on line `line`'s socket, left there.
    std::vector<std::uint8_t> Peek(int line) {
        std::vector<std::uint8_t> wire(2 * kLineBufSize);
        const ssize_t n = recv(static_cast<int>(Line(line).sockid), wire.data(), wire.size(), MSG_PEEK);
        wire.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return wire;
    }

    int Receive(int line) {
        for (int i = 0; i < 20; ++i) {
            const int r = RcvBLK(line);
            if (r != 1) return r;
        }
        return 1;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(DataExitLineTest, ABlockCrossesTheLineTransformedAndArrivesWhole) {
    struct Case { const char* name; int from, to; bool small; std::size_t dataLen; std::size_t wireLen; };
    const Case cases[] = {
        {"large block to the up node", kUpLine, kDownLine, false, 9000, kBlock0DataOffset + 9000},
        {"large block to the down node", kDownLine, kUpLine, false, 9000, kBlock0DataOffset + 9000},
        {"short block in small-packet mode", kUpLine, kDownLine, true, 40, kSmallPktLen},
        {"short block back in small-packet mode", kDownLine, kUpLine, true, 40, kSmallPktLen},
    };
    UseExitHome(LINKEXIT_HOME_XOR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sys().LargeMsgSize = c.small ? 1 : 0;
        std::vector<std::uint8_t> data(c.dataLen);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
        const std::vector<std::uint8_t> sent = Block0(data);

        ASSERT_EQ(zo_send(c.from, sent, 1), kSendTaken);
        TrySending();  // the pass ends
        const std::vector<std::uint8_t> wire = Peek(c.to);
        ASSERT_EQ(wire.size(), c.wireLen);
        // On the wire the data differ from the payload; the padding is zero.
        const std::vector<std::uint8_t> wireData(wire.begin() + kBlock0DataOffset,
                                                 wire.begin() + static_cast<std::ptrdiff_t>(sent.size()));
        EXPECT_NE(wireData, data);
        for (std::size_t i = sent.size(); i < wire.size(); ++i) ASSERT_EQ(wire[i], 0) << i;

        ASSERT_EQ(Receive(c.to), 0);
        const std::span<const std::uint8_t> got = RcvBufOf(c.to).first(sent.size());
        EXPECT_EQ(HeadOf(got).PktLen, static_cast<std::int16_t>(sent.size()));
        EXPECT_TRUE(std::equal(sent.begin() + kUdHeadSize, sent.end(), got.begin() + kUdHeadSize))
            << "the block's body came back changed";
        RcvStateOf(c.to)->Received = 0;
        RcvStateOf(c.to)->ReadyFlag = 0;
    }
}

TEST_F(DataExitLineTest, ARefusingExitSendsNothingAndKeepsTheLineOpen) {
    UseExitHome(LINKEXIT_HOME_REFUSE);
    const std::vector<std::uint8_t> sent = Block0(std::vector<std::uint8_t>(100, 'x'));
    EXPECT_EQ(zo_send(kUpLine, sent, 1), kSendFailed);
    TrySending();
    EXPECT_TRUE(Peek(kDownLine).empty());
    EXPECT_EQ(JudgeSndBuf(kUpLine), 0);   // nothing half-built stays queued
    EXPECT_EQ(Line(kUpLine).stats, SIP_CONNECTED);
    EXPECT_TRUE(Logged("zo_send: DataChannelExit error, idx=1 [NODEB] udtype=5,nbyte=684"));

    // A beat is no message block: it goes out untouched.
    std::vector<std::uint8_t> beat(kUdHeadSize);
    BuildHeadOnly(std::span(beat).first<kUdHeadSize>(), UD_BEAT, "NODEB", "NODEA");
    EXPECT_EQ(zo_send(kUpLine, beat, 1), kSendTaken);
    TrySending();
    EXPECT_EQ(Peek(kDownLine).size(), kUdHeadSize);
}

}  // namespace

namespace {

// Without an exit on the line: the first block, acknowledgement or beat of
// a step goes out at once; those behind it wait in the line's buffer and
// leave together when the step ends, in the order given; a login step goes
// out at once, behind what was held.
class PktJoinTest : public DataExitLineTest {
protected:
    void SetUp() override {
        DataExitLineTest::SetUp();
        Line(kUpLine).SecExitDefine = 0;
        Line(kDownLine).SecExitDefine = 0;
        TrySending();  // a step begins
    }
    // The packets that arrive on the down line, by length, until none is left.
    std::vector<int> ArrivedLengths() {
        std::vector<int> lengths;
        while (Receive(kDownLine) == 0) {
            lengths.push_back(HeadOf(RcvBufOf(kDownLine)).PktLen);
            RcvStateOf(kDownLine)->Received = 0;
            RcvStateOf(kDownLine)->ReadyFlag = 0;
        }
        return lengths;
    }
};

TEST_F(PktJoinTest, PacketsOfAPassLeaveTogetherInTheirOrderWhenThePassEnds) {
    struct Case { const char* name; std::vector<std::size_t> dataLens; };
    const Case cases[] = {
        {"acknowledgement-sized blocks", {0, 0, 0, 0, 0}},
        {"blocks that overflow the buffer", {4000, 3000, 4000, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> lengths;
        for (const std::size_t n : c.dataLens) {
            const std::vector<std::uint8_t> block = Block0(std::vector<std::uint8_t>(n, 'y'));
            ASSERT_EQ(zo_send(kUpLine, block, 1), kSendTaken);
            EXPECT_EQ(JudgeSndBuf(kUpLine), 0) << "a held packet must not make the line busy";
            lengths.push_back(static_cast<int>(block.size()));
        }
        const int total = std::accumulate(lengths.begin(), lengths.end(), 0);
        EXPECT_LT(static_cast<int>(Peek(kDownLine).size()), total) << "nothing waited for the pass's end";
        TrySending();
        EXPECT_EQ(ArrivedLengths(), lengths);
    }
}

TEST_F(PktJoinTest, TheFirstPacketOfAStepAndALoginStepGoOutAtOnce) {
    const std::vector<std::uint8_t> first = Block0(std::vector<std::uint8_t>(10, 'z'));
    const std::vector<std::uint8_t> second = Block0(std::vector<std::uint8_t>(20, 'z'));
    ASSERT_EQ(zo_send(kUpLine, first, 1), kSendTaken);
    EXPECT_EQ(Peek(kDownLine).size(), first.size());
    ASSERT_EQ(zo_send(kUpLine, second, 1), kSendTaken);
    EXPECT_EQ(Peek(kDownLine).size(), first.size()) << "the second block of the step did not wait";
    std::vector<std::uint8_t> reject(kUdHeadSize);
    BuildHeadOnly(std::span(reject).first<kUdHeadSize>(), UD_REJ, "NODEB", "NODEA");
    ASSERT_EQ(zo_send(kUpLine, reject, 1), kSendTaken);
    const std::vector<std::uint8_t> wire = Peek(kDownLine);
    ASSERT_EQ(wire.size(), first.size() + second.size() + kUdHeadSize);
    EXPECT_EQ(wire[first.size()], UD_BUFMSG);
    EXPECT_EQ(wire[first.size() + second.size()], UD_REJ);
}

}  // namespace
