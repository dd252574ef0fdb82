// Whole packets as they go on the wire: a message block 0, an
// acknowledgement and a check request turned to wire form the way the send
// path does (checksum, body, head) and compared with bytes written by hand
// from the format; the parser turns them back and refuses what is short.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "kernel/link/check_wire.h"
#include "kernel/link/pkt_order.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Rec>
void Put(Bytes& p, std::size_t at, const Rec& rec) {
    std::memcpy(p.data() + at, &rec, sizeof rec);
}

UD_HEAD HostHead(std::uint8_t type, std::uint8_t pkt, int len) {
    UD_HEAD head{};
    head.Type = type;
    head.Pkt = pkt;
    head.PktLen = static_cast<std::int16_t>(len);
    std::strcpy(head.dest, "B");
    std::strcpy(head.src, "A");
    return head;
}

// What the send path does to a host packet.
Bytes ToWire(Bytes p) {
    UD_HEAD head = HeadOf(p);
    head.ChkSum = PktHeadChkSum(head);
    PutHead(p, head);
    PktBodyToWire(p);
    PktHeadToWire(p);
    return p;
}

// Checks the listed bytes; every byte not listed must be zero.
void ExpectBytes(const Bytes& got, const std::map<std::size_t, std::uint8_t>& want) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        const auto it = want.find(k);
        EXPECT_EQ(int{got[k]}, it == want.end() ? 0 : int{it->second}) << "byte " << k;
    }
}

MSG_PK SamplePk(int seq) {
    MSG_PK pk{};
    pk.MsgReqVerifyId = 1;
    pk.MsgReqTime = 0x11223344;
    pk.MsgReqId = 2;
    pk.MsgSingleId = {0x01020304, 0x0506, 0x0708};
    pk.Seq = seq;
    pk.SndBlkSize = 4;
    pk.BlkNum = 1;
    pk.SndMsgIdx = 5;
    pk.RcvMsgDesIdx = -2;
    pk.RcvQIdx = -2;
    return pk;
}

// MSG_PK of SamplePk at 228, big-endian.
std::map<std::size_t, std::uint8_t> SamplePkBytes(std::map<std::size_t, std::uint8_t> bytes) {
    const std::map<std::size_t, std::uint8_t> pk = {
        {231, 1},                                              // MsgReqVerifyId
        {232, 0x11}, {233, 0x22}, {234, 0x33}, {235, 0x44},    // MsgReqTime
        {239, 2},                                              // MsgReqId
        {240, 1}, {241, 2}, {242, 3}, {243, 4}, {244, 5}, {245, 6}, {246, 7}, {247, 8},   // MsgSingleId
        {255, 4},                                              // SndBlkSize
        {259, 1},                                              // BlkNum
        {267, 5},                                              // SndMsgIdx
        {268, 0xFF}, {269, 0xFF}, {270, 0xFF}, {271, 0xFE},    // RcvMsgDesIdx -2
        {272, 0xFF}, {273, 0xFF}, {274, 0xFF}, {275, 0xFE},    // RcvQIdx -2
    };
    bytes.insert(pk.begin(), pk.end());
    return bytes;
}

TEST(LinkPacket, MessageBlockZeroOnTheWire) {
    Bytes p(590, 0);
    Put(p, 0, HostHead(5, 0, 590));
    Put(p, 228, SamplePk(0));
    ZORMSG_INFO info{};
    info.MsgLen = 6;
    info.MsgId = {0x0A0B0C0D, 0x0E0F, 0x1011};
    info.FuncFlag = 0x01;   // host order: not converted
    Put(p, 276, info);
    std::memcpy(p.data() + 584, "hello!", 6);

    const Bytes wire = ToWire(p);
    // Sum of the head: 5 + 2 (PktLen 0x024E: 0x02 + 0x4E) + 'B' + 'A' = 5 + 2 + 78 + 66 + 65 = 216.
    ExpectBytes(wire, SamplePkBytes({
        {0, 5}, {2, 0x02}, {3, 0x4E}, {4, 'B'}, {25, 'A'}, {226, 0x00}, {227, 216},
        {447, 6},                                              // info MsgLen at 276 + 168
        {568, 0x0A}, {569, 0x0B}, {570, 0x0C}, {571, 0x0D}, {572, 0x0E}, {573, 0x0F}, {574, 0x10}, {575, 0x11},
        {580, 0x01},                                           // FuncFlag as in memory
        {584, 'h'}, {585, 'e'}, {586, 'l'}, {587, 'l'}, {588, 'o'}, {589, '!'},
    }));

    Bytes back = wire;
    ASSERT_TRUE(ParseWirePkt(back));
    UD_HEAD head = HeadOf(p);
    head.ChkSum = 216;
    PutHead(p, head);
    EXPECT_EQ(back, p);
}

TEST(LinkPacket, AcknowledgementOnTheWire) {
    Bytes p(276, 0);
    UD_HEAD head = HostHead(5, 1, 276);
    head.AckCode = -3;
    Put(p, 0, head);
    Put(p, 228, SamplePk(2));
    // Sum: 5 + 1 + 0x01 + 0x14 + 'B' + 'A' + 0xFF + 0xFD = 5 + 1 + 1 + 20 + 66 + 65 + 255 + 253 = 666 = 0x029A.
    ExpectBytes(ToWire(p), SamplePkBytes({
        {0, 5}, {1, 1}, {2, 0x01}, {3, 0x14}, {4, 'B'}, {25, 'A'}, {134, 0xFF}, {135, 0xFD},
        {226, 0x02}, {227, 0x9A}, {251, 2},
    }));
}

TEST(LinkPacket, CheckRequestHeadMixesByteOrders) {
    Bytes p(304 + 36, 0);
    Put(p, 0, HostHead(9, 2, 340));
    CHECK_HEAD check{};
    check.SndWinIdx = 1;
    check.CheckId[0] = 0x01020304;
    check.CheckId[1] = 7;
    check.BroadcastFlag = 1;
    for (std::int32_t& base : check.CheckBase) base = kCheckBaseNone;
    check.CheckBase[0] = 0x0100;
    check.ResetRcvStatusFlag[1] = 1;
    check.ClusMsgCheckerIdx = 2;
    check.ClusNodeCheckerIdx = 0x0300;
    Put(p, 228, check);
    MSG_CHECK entry{};
    entry.PriorityIdx = 3;
    entry.Result = kChkUnanswered;
    entry.RcvQIdx = -2;
    entry.RcvMsgDesIdx = -2;
    Put(p, 304, entry);

    std::map<std::size_t, std::uint8_t> want = {
        {0, 9}, {1, 2}, {2, 0x01}, {3, 0x54}, {4, 'B'}, {25, 'A'},
        // Sum: 9 + 2 + 1 + 84 + 66 + 65 = 227.
        {226, 0}, {227, 227},
        {231, 1},                                              // SndWinIdx
        {232, 1}, {233, 2}, {234, 3}, {235, 4}, {239, 7},      // CheckId
        {240, 1},                                              // BroadcastFlag, little-endian
        {246, 0x01},                                           // CheckBase[0] 0x100
        {285, 1},                                              // ResetRcvStatusFlag[1]
        {296, 2},                                              // ClusMsgCheckerIdx, little-endian
        {301, 0x03},                                           // ClusNodeCheckerIdx 0x300, little-endian
        {307, 3},                                              // entry PriorityIdx
        {328, 0xFF}, {329, 0xFF}, {330, 0xFF}, {331, 0xFB},    // Result -5
        {332, 0xFF}, {333, 0xFF}, {334, 0xFF}, {335, 0xFE},
        {336, 0xFF}, {337, 0xFF}, {338, 0xFF}, {339, 0xFE},
    };
    for (std::size_t base = 248; base < 284; base += 4) {   // CheckBase[1..9] = -100 = 0xFFFFFF9C
        want[base] = 0xFF, want[base + 1] = 0xFF, want[base + 2] = 0xFF, want[base + 3] = 0x9C;
    }
    ExpectBytes(ToWire(p), want);
}

TEST(LinkPacket, TheParserRefusesBadHeadsAndShortBodiesAndEndsNames) {
    struct Case {
        std::uint8_t type;
        std::uint8_t pkt;
        int len;
        bool taken;
    };
    const std::vector<Case> cases = {
        {1, 0, 228, true},   {2, 0, 319, false}, {2, 0, 320, true},   {5, 1, 275, false}, {5, 1, 276, true},
        {5, 0, 583, false},  {5, 0, 584, true},  {9, 2, 303, false},  {9, 2, 304, true},  {13, 0, 287, false},
        {13, 0, 288, true},  {11, 0, 583, false}, {6, 0, 600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.len));
        Bytes p(static_cast<std::size_t>(c.len), 0);
        UD_HEAD head = HostHead(c.type, c.pkt, c.len);
        std::memset(head.RcvQName, 'Q', sizeof head.RcvQName);   // no end inside the field
        Put(p, 0, head);
        Bytes wire = ToWire(p);
        EXPECT_EQ(ParseWirePkt(wire), c.taken);
        if (c.taken) {
            EXPECT_EQ(HeadOf(wire).RcvQName[sizeof head.RcvQName - 1], '\0');
        }
    }
    Bytes beat(228, 0);
    Put(beat, 0, HostHead(1, 0, 228));
    Bytes wire = ToWire(beat);
    wire[227] ^= 1;
    EXPECT_FALSE(ParseWirePkt(wire));
}

}  // namespace
