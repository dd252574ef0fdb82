// The node link's records against hand-written wire bytes: big-endian
// integers, the little-endian exceptions of the check packet, and byte and
// text fields passed unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kernel/link/check_wire.h"
#include "kernel/link/link_wire.h"

namespace {

// A run of bytes expected at one place of an encoded record.
struct Expect {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

// Compares only the listed runs. Bytes between them are not looked at here, which is why the tests
// also decode the record and compare it whole.
template <std::size_t N>
void ExpectBytes(const std::array<std::uint8_t, N>& wire, std::initializer_list<Expect> expected) {
    for (const Expect& e : expected) {
        // Checked before the iterators are formed, since a run past the end of the array would be
        // undefined behaviour. A failure leaves this function only.
        ASSERT_LE(e.offset + e.bytes.size(), N);
        std::vector<std::uint8_t> got(wire.begin() + e.offset, wire.begin() + e.offset + e.bytes.size());
        EXPECT_EQ(got, e.bytes) << "at record offset " << e.offset;
    }
}

template <class Record>
bool SameBytes(const Record& a, const Record& b) {
    // Compares padding and the bytes behind each text's NUL as well, so both records must have
    // these set alike. That is why most tests start from Zeroed.
    return std::memcmp(&a, &b, sizeof(Record)) == 0;
}

template <class Record>
Record Zeroed() {
    Record r;
    // memset also clears any padding, which value initialisation need not do for every type.
    std::memset(&r, 0, sizeof r);
    return r;
}

TEST(LinkWire, HeadIsBigEndianAndRoundTrips) {
    UD_HEAD h = Zeroed<UD_HEAD>();
    h.Type = UD_BUFMSG;
    h.Pkt = MSGACK;
    // 276 is 0x0114, so the two bytes differ and a swapped order shows at offset 2.
    h.PktLen = 276;
    std::strcpy(h.dest, "NODEB");
    std::strcpy(h.src, "NODEA");
    std::strcpy(h.RcvQName, "Q1");
    h.Reserved128 = 0x01020304;
    // Negative numbers travel in two's complement: -3 is FF FD, followed by 300 as 01 2C.
    h.AckCode = -3;
    h.BlkTimeout = 300;
    h.ClusterFlag = 1;
    h.PriorityIdx = 9;
    std::strcpy(h.ClusName, "CL");
    // Last, because the sum runs over the fields set above; a later change to one of them would
    // leave it stale.
    h.ChkSum = PktHeadChkSum(h);

    std::array<std::uint8_t, kUdHeadSize> wire{};
    EncodeUdHead(h, wire);
    const auto sum = static_cast<std::uint16_t>(h.ChkSum);
    ExpectBytes(wire, {{0, {5, 1, 0x01, 0x14, 'N', 'O', 'D', 'E', 'B', 0}},
                       {25, {'N', 'O', 'D', 'E', 'A', 0}},
                       {87, {'Q', '1', 0}},
                       {128, {0x01, 0x02, 0x03, 0x04, 0, 0}},
                       {134, {0xFF, 0xFD, 0x01, 0x2C, 1, 0, 9}},
                       {204, {'C', 'L', 0}},
                       {226, {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)}}});

    // Decoding must bring back every byte of the head, those outside the listed runs included.
    EXPECT_TRUE(SameBytes(DecodeUdHead(wire), h));
}

TEST(LinkWire, ChecksumIsTheByteSumInEitherOrder) {
    UD_HEAD beat = Zeroed<UD_HEAD>();
    beat.Type = UD_BEAT;
    beat.PktLen = 228;
    // 1 (type) + 0xE4 (the low byte of 228); ChkSum itself is not summed.
    beat.ChkSum = 0x7777;
    EXPECT_EQ(PktHeadChkSum(beat), 229);

    // Numbers whose bytes differ, so that a sum over a byte-swapped head
    // would only agree if the sum really ignores order.
    UD_HEAD h;
    // Fills the names as well, without a NUL, so that the sum has to cover the whole width of each
    // field.
    std::memset(&h, 0xA5, sizeof h);
    // 10000 is 0x2710: 0x27 + 0x10 = 55 whichever byte comes first.
    h.PktLen = 10000;
    h.AckCode = -2;
    h.BlkTimeout = 0x1234;
    h.Reserved128 = 0x01020304;
    std::array<std::uint8_t, kUdHeadSize> wire{};
    EncodeUdHead(h, wire);
    std::uint32_t wireSum = 0;
    for (std::size_t i = 0; i < kChkSumSpan; ++i) wireSum += wire[i];
    // Compared as 16 unsigned bits, because a sum above 32767 would turn negative in a signed
    // 16-bit field.
    EXPECT_EQ(static_cast<std::uint16_t>(PktHeadChkSum(h)), static_cast<std::uint16_t>(wireSum));
}

TEST(LinkWire, MsgPkWordsAndMessageIdAreBigEndian) {
    MSG_PK pk{};
    // 99999999 is 0x05F5E0FF, four different bytes, so any wrong order shows.
    pk.MsgReqVerifyId = 99999999;
    pk.MsgReqTime = -1;
    pk.MsgReqId = 0x7ffffffe;
    // The id is converted as one 32-bit and two 16-bit numbers, not as a block of eight bytes;
    // swapping it whole would also exchange its parts.
    pk.MsgSingleId = ZORMSG_ID{0x11223344, 0x5566, 0x7788};
    pk.Seq = 0;
    pk.SndBlkSize = 8;
    pk.BlkNum = 3;
    pk.SndWinIdx = 1;
    pk.SndMsgIdx = 2;
    // This index stands before RcvQIdx on the wire, at 40 and 44; their different values would
    // reveal an exchange.
    pk.RcvMsgDesIdx = -2;
    pk.RcvQIdx = 0x00010002;

    std::array<std::uint8_t, kMsgPkSize> wire{};
    EncodeMsgPk(pk, wire);
    ExpectBytes(wire, {{0, {0x05, 0xF5, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFE}},
                       {12, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                       {20, {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2}},
                       {40, {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x01, 0x00, 0x02}}});
    EXPECT_TRUE(SameBytes(DecodeMsgPk(wire), pk));
}

TEST(LinkWire, RegistrationBodyRoundTrips) {
    REG reg = Zeroed<REG>();
    reg.LineType = '0';
    reg.Beattimev = 30;
    // Goes out as FF FF and must come back the same, not widened or cut.
    reg.Deadtimev = 65535;    // taken as unsigned by the receiver
    reg.MaxUnitNum = 8;
    reg.MaxSndBlockNum = 0x0102;
    reg.MaxRcvBlockNum = 4;
    // 65536 needs more than 16 bits: 00 01 00 00.
    reg.SystemSndBufSize = 65536;
    // Has its top bit set and four different bytes, so it tests the full unsigned width along with
    // the order.
    reg.SystemRcvBufSize = 0xA0B0C0D0;
    std::strcpy(reg.MyName, "DOWN1");
    std::strcpy(reg.Alias, "d1");
    std::strcpy(reg.UpName, "UP");
    std::strcpy(reg.PassWD, "hashtext");

    std::array<std::uint8_t, sizeof(REG)> wire{};
    EncodeReg(reg, wire);
    // The leading 0 is a byte of its own before the line type, which puts the first 16-bit number
    // at offset 2.
    ExpectBytes(wire, {{0, {0, '0', 0x00, 0x1E, 0xFF, 0xFF, 0x00, 0x08, 0x01, 0x02, 0x00, 0x04}},
                       {12, {0x00, 0x01, 0x00, 0x00, 0xA0, 0xB0, 0xC0, 0xD0}},
                       {20, {'D', 'O', 'W', 'N', '1', 0}},
                       {41, {'d', '1', 0}},
                       {54, {'U', 'P', 0}},
                       {75, {'h', 'a', 's', 'h'}}});
    EXPECT_TRUE(SameBytes(DecodeReg(wire), reg));
}

TEST(LinkWire, SecuritySessionBodyRoundTrips) {
    SecSessionBody body = Zeroed<SecSessionBody>();
    body.Round = 1;
    body.ExitStatus = 3;
    body.Phase = 2;
    body.SecBits = 0x3;
    std::strcpy(body.SndNode, "A");
    std::strcpy(body.RcvNode, "B");

    std::array<std::uint8_t, sizeof(SecSessionBody)> wire{};
    EncodeSecSession(body, wire);
    // Four 32-bit numbers fill the first 16 bytes. The first name follows at 16 and the second at
    // 37, so each name field is 21 bytes wide.
    ExpectBytes(wire, {{0, {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 3, 'A', 0}}, {37, {'B', 0}}});
    EXPECT_TRUE(SameBytes(DecodeSecSession(wire), body));
}

TEST(LinkWire, MessageInfoConvertsOnlyItsNumbers) {
    ZORMSG_INFO info = Zeroed<ZORMSG_INFO>();
    std::strcpy(info.VersionId, "630");
    info.MsgType = FILE_MSG;
    std::strcpy(info.MsgName, "order");
    info.Expiry = -1;
    // 0x00012345 is 74565, the number MsgSize holds as text below. The one is converted and the
    // other must pass through digit by digit.
    info.MsgLen = 0x00012345;
    info.ReportType = 0x800;
    info.CorrMsgId = ZORMSG_ID{0x0A0B0C0D, 0x0102, 0x0304};
    info.Priority = 2;
    info.OrgMsgLen = 1000;
    std::strcpy(info.SrcNode, "NODEA");
    std::strcpy(info.MsgSize, "74565");
    info.MsgId = ZORMSG_ID{7, 8, 9};
    // Four different bytes, so that a conversion of this field could not go unnoticed.
    info.FuncFlag = 0x01020304;

    std::array<std::uint8_t, kZorMsgInfoSize> wire{};
    EncodeMsgInfo(info, wire);
    std::array<std::uint8_t, 4> funcFlagAsStored{};
    // The expected bytes are copied from memory instead of written out, so the check holds on a
    // host of either byte order.
    std::memcpy(funcFlagAsStored.data(), &info.FuncFlag, 4);
    ExpectBytes(wire, {{0, {'6', '3', '0', 0, FILE_MSG, 'o', 'r', 'd', 'e', 'r', 0}},
                       {164, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x08, 0x00}},
                       {220, {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0, 2}},
                       {232, {0x00, 0x00, 0x03, 0xE8, 'N', 'O', 'D', 'E', 'A', 0}},
                       {257, {'7', '4', '5', '6', '5', 0}},
                       {292, {0, 0, 0, 7, 0, 8, 0, 9}},
                       {304, {funcFlagAsStored[0], funcFlagAsStored[1], funcFlagAsStored[2],
                              funcFlagAsStored[3]}}});
    EXPECT_TRUE(SameBytes(DecodeMsgInfo(wire), info));
}

TEST(CheckWire, HeadMixesBigAndLittleEndian) {
    CHECK_HEAD head = Zeroed<CHECK_HEAD>();
    head.SndWinIdx = 7;
    head.CheckId[0] = 0x12345678;
    head.CheckId[1] = 1;
    head.BroadcastFlag = 1;
    // Row 2 is overwritten next, so its 42 must appear between rows of kCheckBaseNone. Each row
    // takes four bytes from offset 16: row 2 is at 24 and the last at 52.
    for (int p = 0; p < kPriorityRowsPerQueue; ++p) head.CheckBase[p] = kCheckBaseNone;
    head.CheckBase[2] = 42;
    // These flags are single bytes from offset 56, so row 2 is at 58.
    head.ResetRcvStatusFlag[2] = 1;
    // Shows the little-endian order as 03 00 00 00. The -1 after it reads the same in both orders
    // and tests only the sign.
    head.ClusMsgCheckerIdx = 3;
    head.ClusNodeCheckerIdx = -1;

    std::array<std::uint8_t, kCheckHeadSize> wire{};
    EncodeCheckHead(head, wire);
    // Offsets within CHECK_HEAD: packet offset - 228.
    ExpectBytes(wire, {{0, {0, 0, 0, 7, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1}},
                       {12, {1, 0, 0, 0}},
                       {16, {0xFF, 0xFF, 0xFF, 0x9C, 0xFF, 0xFF, 0xFF, 0x9C, 0, 0, 0, 42}},
                       {52, {0xFF, 0xFF, 0xFF, 0x9C}},
                       {56, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                       {68, {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}});
    EXPECT_TRUE(SameBytes(DecodeCheckHead(wire), head));
}

TEST(CheckWire, EntryRoundTrips) {
    MSG_CHECK entry{};
    entry.PriorityIdx = 1;
    // 300 is 0x012C, so the wire has 00 00 01 2C.
    entry.SndMsgIdx = 300;
    entry.MsgReqTime = 0x01020304;
    entry.MsgReqId = 5;
    entry.MsgSingleId = ZORMSG_ID{6, 0xABCD, 0x00EF};
    // Negative on the wire as well: FF FF FF FB is -5.
    entry.Result = kChkUnanswered;
    entry.RcvQIdx = -2;
    entry.RcvMsgDesIdx = -2;

    std::array<std::uint8_t, sizeof(MSG_CHECK)> wire{};
    EncodeMsgCheck(entry, wire);
    ExpectBytes(wire, {{0, {0, 0, 0, 1, 0, 0, 0x01, 0x2C, 1, 2, 3, 4, 0, 0, 0, 5}},
                       {16, {0, 0, 0, 6, 0xAB, 0xCD, 0x00, 0xEF}},
                       {24, {0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE}}});
    // The entry has no text fields, only numbers, and comes back byte for byte.
    EXPECT_TRUE(SameBytes(DecodeMsgCheck(wire), entry));
}

}  // namespace
