// The packet log's lines against lines written by hand: which packets each
// LogLevel writes, the pieces of each kind of packet, escaped bytes, and the
// registration's password never shown; and the file the kernel appends to.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/link/check_wire.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/packet_log.h"
#include "link_test_view.h"

namespace {

// A fixed stamp lets whole lines be compared as text.
constexpr const char* kStamp = "1214 21:05:09.042";

// A packet in host form: a head with names and the given length, and room
// for its body.
struct HostPacket {
    // The head is kept apart from the bytes and copied in only by Line. A test can therefore
    // change head fields at any time before Line, in any order with Put.
    std::vector<std::uint8_t> bytes;
    UD_HEAD head{};

    // The same length sizes the buffer and goes into the head, so the two agree unless a test
    // changes one of them later.
    HostPacket(std::uint8_t type, std::uint8_t pkt, int pktLen) : bytes(static_cast<std::size_t>(pktLen), 0) {
        head.Type = type;
        head.Pkt = pkt;
        head.PktLen = static_cast<std::int16_t>(pktLen);
        std::strcpy(head.src, "NODEA");
        std::strcpy(head.dest, "NODEB");
        // The expected lines show -12 again: the log prints the stored checksum and does not work
        // it out.
        head.ChkSum = -12;
    }
    // Offsets count from the start of the packet, head included.
    template <class Record>
    void Put(std::size_t offset, const Record& r) { PutHostRecord(std::span(bytes), offset, r); }
    std::string Line(char dir, int level) {
        // Written anew on each call, so one packet can be logged at several levels.
        PutHostRecord(std::span(bytes), 0, head);
        return PacketLogLine(bytes, dir, level, kStamp);
    }
};

// The length test comes first, since a text shorter than the tail would make the subtraction wrap.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The text after the packet kind for a beat with empty names. It ends in a blank, which the
// expected lines keep before the newline.
const std::string kBareHead =
    "|[NODEA]=>[NODEB], Type=1, Pkt=0, PktLen=228, AckCode=0, ClusterFlag=0, DisptributeFlag=0, PriorityIdx=0, "
    "SndQName=[], RealSnd=[], RealRcv=[], GateName=[], ClusName=[], ChkSum=-12. ";

TEST(PacketLog, EachLevelWritesItsKindsOfPackets) {
    // level is the lowest LogLevel that writes the packet. A null kind means that no level does;
    // an empty kind means that the line is written with nothing between the bars.
    struct Case { std::uint8_t type, pkt; std::int32_t seq; const char* kind; int level; };
    // For blocks the sequence number decides: block 0 is a MSGREQ and a later one, here 3, a
    // MSGDAT. The level 5 beside a null kind lies above the levels tried.
    const Case cases[] = {
        {UD_BEAT, 0, 0, "NETCTL", 1},     {UD_REG, 0, 0, "NETCTL", 1},     {UD_ACCEPT, 0, 0, "NETCTL", 1},
        {UD_REJ, 0, 0, "NETCTL", 1},      {UD_BEATREQ, 0, 0, "NETCTL", 1}, {UD_CHECK, CHKREQ, 0, "CHKREQ", 1},
        {UD_CHECK, CHKACK, 0, "CHKACK", 1}, {UD_CHECK, 7, 0, "", 1},       {UD_DISPATCH, 4, 0, "DISCTL", 1},
        {UD_BUFMSG, MSGBLOCK, 0, "MSGREQ", 2}, {UD_FILEMSG, MSGBLOCK, 3, "MSGDAT", 2},
        {UD_EVENTMSG, MSGACK, 0, "MSGACK", 2}, {UD_BUFMSG, 9, 0, "", 2},
        {UD_SECSESSION, 0, 0, nullptr, 5}, {0, 0, 0, nullptr, 5}, {15, 0, 0, nullptr, 5}, {12, 0, 0, nullptr, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int{c.type} << " pkt " << int{c.pkt});
        // Long enough for any body here, as the data of a block 0 starts at 584.
        HostPacket p(c.type, c.pkt, 700);
        MSG_PK pk{};
        pk.Seq = c.seq;
        p.Put(kMsgPkOffset, pk);
        for (int level = 0; level <= 4; ++level) {
            const std::string line = p.Line(kPktSent, level);
            if (c.kind == nullptr || level < c.level) {
                EXPECT_EQ(line, "") << "level " << level;
                continue;
            }
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(line.rfind(std::string(kStamp) + "|SND|" + c.kind + "|[NODEA]=>[NODEB], Type=", 0), 0u)
                << line;
            EXPECT_EQ(line.back(), '\n');
            // The first newline is the last character: one packet gives exactly one line.
            EXPECT_EQ(line.find('\n'), line.size() - 1);
        }
    }
}

TEST(PacketLog, ABeatAndAReceivedAcknowledgementAreWrittenFieldByField) {
    HostPacket beat(UD_BEAT, 0, 228);
    EXPECT_EQ(beat.Line(kPktReceived, 1), std::string(kStamp) + "|RCV|NETCTL" + kBareHead + "\n");

    HostPacket ack(UD_BUFMSG, MSGACK, 276);
    ack.head.AckCode = -3;
    ack.head.ClusterFlag = 1;
    ack.head.DisptributeFlag = 2;
    ack.head.PriorityIdx = 3;
    std::strcpy(ack.head.SndQName, "SQ1");
    std::strcpy(ack.head.RealSnd, "NODEC");
    std::strcpy(ack.head.RealRcv, "NODED");
    std::strcpy(ack.head.GateName, "GATE");
    std::strcpy(ack.head.ClusName, "CL1");
    // The id's 16-bit parts print unsigned here, 65535 and 65534. The last two values are
    // RcvMsgDesIdx -2 and RcvQIdx -3, which the line shows in the reverse order.
    MSG_PK pk{1, 2, 3, {100000, 65535, 65534}, 0, 4, 5, 6, 7, -2, -3};
    ack.Put(kMsgPkOffset, pk);
    EXPECT_EQ(ack.Line(kPktReceived, 2),
              std::string(kStamp) +
                  "|RCV|MSGACK|[NODEA]=>[NODEB], Type=5, Pkt=1, PktLen=276, AckCode=-3, ClusterFlag=1, "
                  "DisptributeFlag=2, PriorityIdx=3, SndQName=[SQ1], RealSnd=[NODEC], RealRcv=[NODED], "
                  "GateName=[GATE], ClusName=[CL1], ChkSum=-12. "
                  "|MSG_PK: MsgReqVerifyId=1, MsgReqTime=2, MsgReqId=3, MsgSingleId=<100000,65535,65534>, Seq=0, "
                  "SndBlkSize=4, BlkNum=5, SndWinIdx=6, SndMsgIdx=7, RcvQIdx=-3, RcvMsgDesIdx=-2. \n");
}

TEST(PacketLog, ARegistrationShowsItsFieldsButNeverThePassword) {
    HostPacket reg(UD_REG, 0, kRegPktLen);
    REG r{};
    r.LineType = '0';
    r.Beattimev = 30;
    // The largest 16-bit value, expected as 65535 and not as -1.
    r.Deadtimev = 65535;
    r.MaxUnitNum = 8;
    r.MaxSndBlockNum = 10;
    r.MaxRcvBlockNum = 20;
    r.SystemSndBufSize = 65536;
    r.SystemRcvBufSize = 131072;
    std::strcpy(r.MyName, "NODEA");
    std::strcpy(r.Alias, "ALIAS-A");
    std::strcpy(r.UpName, "NODEB");
    std::strcpy(r.PassWD, "SECRETHASHTEXT");
    reg.head.PktLen = kRegPktLen;
    reg.Put(kRegOffset, r);
    const std::string line = reg.Line(kPktSent, 1);
    // Equality with the whole line already rules out additional fields; the search below names the
    // password in particular.
    EXPECT_EQ(line, std::string(kStamp) + "|SND|NETCTL" +
                        "|[NODEA]=>[NODEB], Type=2, Pkt=0, PktLen=320, AckCode=0, ClusterFlag=0, DisptributeFlag=0, "
                        "PriorityIdx=0, SndQName=[], RealSnd=[], RealRcv=[], GateName=[], ClusName=[], ChkSum=-12. "
                        "|REG: Beattimev=30, Deadtimev=65535, MaxUnitNum=8, MaxSndBlockNum=10, MaxRcvBlockNum=20, "
                        "SystemSndBufSize=65536, SystemRcvBufSize=131072, MyName=[NODEA], Alias=[ALIAS-A],"
                        "UpName=[NODEB]. \n");
    EXPECT_EQ(line.find("SECRET"), std::string::npos);
}

TEST(PacketLog, ABlockZeroShowsTheMessageInformationAndItsDataWhenDue) {
    // One of each kind to escape: a backslash, which is doubled, and a newline, a control byte and
    // a byte above ASCII, which become \x and two capital hex digits.
    const std::string data = std::string("ab\\c\n") + '\x01' + '\xff';
    // 584 bytes up to the data and 7 of data give the PktLen of 591 expected below.
    HostPacket block(UD_BUFMSG, MSGBLOCK, static_cast<int>(kBlock0DataOffset + data.size()));
    MSG_PK pk{11, 12, 13, {14, 15, 16}, 0, 4, 1, 0, 2, -2, -2};
    block.Put(kMsgPkOffset, pk);
    ZORMSG_INFO info{};
    std::strcpy(info.VersionId, "630");
    info.MsgType = 0;
    // The tab must come out as \x09, so texts inside the record are escaped like the data.
    std::strcpy(info.MsgName, "name\tx");
    std::strcpy(info.UsrContext, "ctx");
    info.RemoveFileFlag = 1;
    info.LogFlag = 2;
    info.CompressFlag = 3;
    info.CryptFlag = 4;
    info.PriorNo = 5;
    // Printed under the label SndQName, not under the field's own name.
    std::strcpy(info.QueName, "RQ1");
    info.Expiry = -1;
    info.MsgLen = 7;
    // The only number shown in hex.
    info.ReportType = 0x1a;
    std::strcpy(info.ReportQName, "REPQ");
    info.CorrMsgId = {21, 22, 23};
    info.Priority = 6;
    info.OrgMsgLen = 8;
    std::strcpy(info.SrcNode, "NODEC");
    std::strcpy(info.MsgSize, "1234567890");
    info.MsgId = {31, 65535, 33};
    block.Put(kBlock0InfoOffset, info);
    std::memcpy(block.bytes.data() + kBlock0DataOffset, data.data(), data.size());
    const std::string head =
        std::string(kStamp) +
        "|SND|MSGREQ|[NODEA]=>[NODEB], Type=5, Pkt=0, PktLen=591, AckCode=0, ClusterFlag=0, DisptributeFlag=0, "
        "PriorityIdx=0, SndQName=[], RealSnd=[], RealRcv=[], GateName=[], ClusName=[], ChkSum=-12. "
        "|MSG_PK: MsgReqVerifyId=11, MsgReqTime=12, MsgReqId=13, MsgSingleId=<14,15,16>, Seq=0, SndBlkSize=4, "
        "BlkNum=1, SndWinIdx=0, SndMsgIdx=2, RcvQIdx=-2, RcvMsgDesIdx=-2. "
        "|ZORMSG_INFO: VersionId=[630], MsgType=0, MsgName=[name\\x09x], UsrContext=[ctx], RemoveFileFlag=1, "
        "LogFlag=2, CompressFlag=3, CryptFlag=4, PriorNo=5, SndQName=[RQ1], Expiry=-1, MsgLen=7, ReportType=0x1a, "
        "ReportQName=[REPQ], CorrMsgId=<21,22,23>, Priority=6, OrgMsgLen=8, SrcNode=[NODEC], MsgSize=[1234567890], "
        "MsgId=<31,65535,33>. ";
    EXPECT_EQ(block.Line(kPktSent, 2), head + "\n");
    // Level 3 adds nothing to level 2 for this packet; the data comes with level 4.
    EXPECT_EQ(block.Line(kPktSent, 3), head + "\n");
    // Two blanks stand before the bar: one ends the information piece, the other starts the data
    // piece.
    EXPECT_EQ(block.Line(kPktSent, 4), head + " |DATA: [ab\\\\c\\x0A\\x01\\xFF]\n");

    // A file message's block 0 shows its (empty) data part from level 2 on.
    HostPacket file(UD_FILEMSG, MSGBLOCK, static_cast<int>(kBlock0DataOffset));
    file.Put(kMsgPkOffset, pk);
    file.Put(kBlock0InfoOffset, info);
    const std::string fileLine = file.Line(kPktSent, 2);
    EXPECT_NE(fileLine.find("MsgId=<31,65535,33>.  |DATA: []\n"), std::string::npos) << fileLine;
}

TEST(PacketLog, ALaterBlockShowsItsDataOnlyAtLevelFour) {
    HostPacket block(UD_BUFMSG, MSGBLOCK, kMsgHeadLen + 3);
    MSG_PK pk{};
    // Any number but 0 means that no ZORMSG_INFO follows, and the data starts right behind MSG_PK.
    pk.Seq = 2;
    block.Put(kMsgPkOffset, pk);
    std::memcpy(block.bytes.data() + kMsgHeadLen, "xyz", 3);
    EXPECT_TRUE(EndsWith(block.Line(kPktReceived, 2), "RcvMsgDesIdx=0. \n"));
    const std::string four = block.Line(kPktReceived, 4);
    EXPECT_TRUE(EndsWith(four, "RcvMsgDesIdx=0.  |DATA: [xyz]\n")) << four;
    // Only the packet's own bytes: padding behind PktLen stays out.
    block.bytes.resize(kSmallPktLen, 'p');
    EXPECT_EQ(block.Line(kPktReceived, 4), four);
}

TEST(PacketLog, ACheckPacketShowsItsHeadAndEveryEntry) {
    // Room for exactly two entries, and the line must list two.
    HostPacket check(UD_CHECK, CHKACK, kCheckEntriesOffset + 2 * kCheckEntrySize);
    CHECK_HEAD ch{};
    ch.SndWinIdx = 3;
    ch.CheckId[0] = 1000;
    ch.CheckId[1] = 7;
    ch.BroadcastFlag = 1;
    check.Put(kCheckHeadOffset, ch);
    // In an entry the third part of the id prints signed, so 65535 shows as -1, while the second
    // part stays 65535. The MSG_PK line prints both unsigned.
    check.Put(kCheckEntriesOffset, MSG_CHECK{1, 2, 3, 4, {5, 65535, 65535}, -3, 8, 9});
    check.Put(kCheckEntriesOffset + kCheckEntrySize, MSG_CHECK{0, 1, 2, 3, {4, 5, 6}, -5, -2, -2});
    const std::string line = check.Line(kPktReceived, 1);
    EXPECT_TRUE(EndsWith(line, "ChkSum=-12. |CHECK_HEAD: SndWinIdx=3, CheckId=<1000,7>, BroadcastFlag=1."
                               "|MSG_CHECK: (1,2,<3,4>,<5,65535,-1>,-3,8,9) (0,1,<2,3>,<4,5,6>,-5,-2,-2) \n"))
        << line;
    EXPECT_EQ(line.rfind(std::string(kStamp) + "|RCV|CHKACK|", 0), 0u);
}

TEST(PacketLog, NamesFromAPeerAreEscapedAndReadWithinTheirFields) {
    HostPacket beat(UD_BEAT, 0, 228);
    // Reading up to a NUL would run on into the fields behind src; the log has to stop at the
    // field's width.
    std::memset(beat.head.src, 'S', sizeof beat.head.src);   // no NUL at all
    // Unescaped, the line break would let a peer's name start a log line of its own. As \x0D\x0A
    // it stays within one line, which the newline check proves; the bar is left as it is.
    std::strcpy(beat.head.dest, "B\r\nE 0101|forged");
    const std::string line = beat.Line(kPktReceived, 1);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find("|[SSSSSSSSSSSSSSSSSSSS]=>[B\\x0D\\x0AE 0101|forged]"), std::string::npos) << line;
}

class PacketLogFileTest : public LinkTestView {
protected:
    void TearDown() override {
        // Closed before the base class restores the process's view, so that the next test does not
        // go on writing to this test's file.
        ClosePacketLog();
        LinkTestView::TearDown();
    }
    std::string FileText() const {
        // A file that was never created reads as empty text, so the line count fails instead of
        // the read.
        std::ifstream in(Env().PktLogFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(PacketLogFileTest, TheKernelAppendsOneLinePerPacketAtItsLogLevel) {
    HostPacket beat(UD_BEAT, 0, 228);
    // uDLog takes the bytes alone, so the head must be copied in here; Line would otherwise have
    // done it.
    PutHostRecord(std::span(beat.bytes), 0, beat.head);
    HostPacket ack(UD_BUFMSG, MSGACK, 276);
    PutHostRecord(std::span(ack.bytes), 0, ack.head);

    // Of the four calls two write. Level 0 drops the beat and level 1 takes it; level 1 drops the
    // acknowledgement, which needs level 2.
    Sys().LogLevel = 0;
    uDLog(beat.bytes, kPktSent);
    Sys().LogLevel = 1;
    uDLog(beat.bytes, kPktSent);
    uDLog(ack.bytes, kPktReceived);
    Sys().LogLevel = 2;
    uDLog(ack.bytes, kPktReceived);

    const std::string text = FileText();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // ASSERT, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_NE(lines[0].find("|SND|NETCTL|[NODEA]=>[NODEB], Type=1,"), std::string::npos);
    EXPECT_NE(lines[1].find("|RCV|MSGACK|[NODEA]=>[NODEB], Type=5, Pkt=1,"), std::string::npos);
    // The time stamp: "MMDD hh:mm:ss.mmm".
    EXPECT_EQ(lines[0].find('|'), 17u);
    EXPECT_EQ(lines[0][4], ' ');
    EXPECT_EQ(lines[0][13], '.');
}

}  // namespace
