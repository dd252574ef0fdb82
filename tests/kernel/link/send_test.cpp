// Messages leaving a node over its line to a fake up node that reads the
// blocks in wire form and acknowledges them: the blocks of a message and
// their fields, the request identity, the priorities' shares of a line, the
// line's packets per pass, a block the line did not take, and the line test
// after a missing acknowledgement.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/check_wire.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/link/pkt_order.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/link/snd_slot.h"
#include "kernel/sndq/sndq.h"
#include "node/env.h"
#include "node/segments.h"
#include "support/file_text.h"

namespace {

using namespace linktest;

// SQ to UP: 1 KB blocks, four slots; priority index 0 (PriorNo 1) may send
// two blocks per turn, index 1 (PriorNo 2) one. SQN to N1, reached through
// routes: "N*" by UP, "N1" by D1; three blocks may wait for their
// acknowledgement. "U?" leads to UP by D1. The up line carries two packets
// per pass (SendBlock 2).
constexpr const char* kQueues =
    "[SendQueueRecord]\nQueSndName = SQ\nQueDestNode = UP\nQueRcvName = R\nQueRecordNum = 20\n"
    "QueSpaceSize = 200\nQueSndBlkSize = 1\nQueSndBlkTimeout = 20\nQueSndMsgNum = 4\n"
    "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 2\n"
    "[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 1\n"
    "[SendQueueRecord]\nQueSndName = SQN\nQueDestNode = N1\nQueRcvName = R\nQueRecordNum = 20\n"
    "QueSpaceSize = 200\nQueSndBlkSize = 1\nQueSndBlkTimeout = 20\nQueSndBlkNum = 3\nQueSndMsgNum = 2\n"
    "[Route]\n"
    "[RouteRecord]\nDestName = N*\nRouteNodeName = UP\n"
    "[RouteRecord]\nDestName = N1\nRouteNodeName = D1\n"
    "[RouteRecord]\nDestName = U?\nRouteNodeName = D1\n";
constexpr int kQueue = 0;
constexpr int kRoutedQueue = 1;
constexpr int kD1Line = kFirstDnLine;
constexpr int kLinePerPass = 2;
constexpr int kBlkTimeout = 20;

// The up line's socket swapped for one end of a socket pair whose other end
// the test reads; the line gets its socket back and the pair is closed
// however the test ends.
class SwappedLineSocket {
public:
    explicit SwappedLineSocket(int type) {
        if (socketpair(AF_UNIX, type, 0, ends_) != 0) return;
        for (const int fd : ends_) fcntl(fd, F_SETFL, O_NONBLOCK);
        line_ = SipRow(kUpLine)->sockid;
        SipRow(kUpLine)->sockid = ends_[0];
    }
    ~SwappedLineSocket() {
        if (!made()) return;
        SipRow(kUpLine)->sockid = line_;
        for (const int fd : ends_) close(fd);
    }
    SwappedLineSocket(const SwappedLineSocket&) = delete;
    SwappedLineSocket& operator=(const SwappedLineSocket&) = delete;
    bool made() const { return ends_[0] >= 0; }
    int ours() const { return ends_[0]; }   // the line writes here
    int peer() const { return ends_[1]; }   // the test reads here

private:
    int ends_[2] = {-1, -1};
    std::int64_t line_ = -1;
};

// A message block as the peer reads it off the wire.
struct Block {
    Bytes raw;
    int type() const { return raw[0]; }
    int pkt() const { return raw[1]; }
    int len() const { return BE16At(raw, 2); }
    int priority() const { return raw[140]; }
    std::int32_t Word(std::size_t at) const { return static_cast<std::int32_t>(BE32At(raw, at)); }
    std::int32_t verifyId() const { return Word(228); }
    std::int32_t reqTime() const { return Word(232); }
    std::int32_t reqId() const { return Word(236); }
    std::int32_t seq() const { return Word(248); }
    std::int32_t blkNum() const { return Word(256); }
    std::int32_t slot() const { return Word(264); }
    // The message's data this block carries.
    std::string Data() const {
        const std::size_t from = seq() == 0 ? kBlock0DataOffset : kMsgHeadLen;
        return std::string(raw.begin() + static_cast<long>(from), raw.end());
    }
};

std::string Pattern(std::size_t n, char first) {
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

class Sending : protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    Sending() : NodeTest(LinkConfig(FreePort(), upPort_, "LAN10M", "", kQueues)) {}

    // The line registered, the packet buffers allocated.
    void Start() { StartWithUpPeer(up_); }
    // With a message waiting, the window takes its line in a pass and stays
    // suspended until its reset check is answered; the tests lift it as the
    // monitor then does.
    void OpenWindow(int queue = kQueue) {
        zor_send();
        SND_WIN& win = *SndWinRow(queue);
        ASSERT_EQ(win.SipIndex, kUpLine);
        EXPECT_EQ(win.SuspendFlag, 1);
        win.SuspendFlag = 0;
        win.RstFlag = kRstNone;
    }
    static void Put(int priority, const std::string& data, int queue = kQueue) {
        ZORMSG_INFO info = kerneltest::MakeInfo(View().Msg.SendQueue[queue].QueSndName, "out");
        info.Priority = static_cast<char>(priority);
        APP_QUE put = kerneltest::MakePut(info, data, 1);
        ASSERT_EQ(SndMsgToSndQue(queue, &put, &info), 0);
    }
    Block Read() { return Block{up_.ReadPacket(Pump)}; }
    // One pass; the blocks it sent.
    std::vector<Block> Pass() {
        zor_send();
        std::vector<Block> blocks(static_cast<std::size_t>(SipRow(kUpLine)->BlockNumSent));
        for (Block& b : blocks) b = Read();
        return blocks;
    }
    // The peer acknowledges a block (and every block before it).
    void Ack(const Block& b) {
        Bytes p = Head(static_cast<std::uint8_t>(b.type()), MSGACK, kMsgHeadLen, "N0", "UP");
        std::copy(b.raw.begin() + 228, b.raw.begin() + kMsgHeadLen, p.begin() + 228);
        PutBE32(p, 268, 5);   // where the receiver keeps it
        PutBE32(p, 272, 0);
        up_.Send(Sealed(p));
        const SndMsg& slot = *SndMsgRow(b.Word(260), b.slot());
        for (int k = 0; k < 2000 && slot.CurStatus != 0 && slot.AckSeq <= b.seq(); ++k) Pump();
    }
    // The peer refuses a block with a recoverable code; true once the
    // kernel has taken the refusal.
    bool Refuse(const Block& b, std::int16_t code) {
        Bytes p = Head(static_cast<std::uint8_t>(b.type()), MSGACK, kMsgHeadLen, "N0", "UP");
        std::copy(b.raw.begin() + 228, b.raw.begin() + kMsgHeadLen, p.begin() + 228);
        PutBE16(p, 134, static_cast<std::uint16_t>(code));
        up_.Send(Sealed(p));
        const SndMsg& slot = *SndMsgRow(b.Word(260), b.slot());
        for (int k = 0; k < 2000 && slot.RemTimeToOut != -1; ++k) Pump();
        return slot.RemTimeToOut == -1;
    }
    // Times the kernel's trace holds a line.
    static std::size_t Traced(const std::string& text) {
        const std::string trace = zortest::ReadFile(Env().DbgLogFile);
        std::size_t n = 0;
        for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
        return n;
    }
    static const MsgDes& Des(int slot) { return *SndDesRow(kQueue, SndMsgRow(kQueue, slot)->MsgIndexInSndQ); }
};

TEST_F(Sending, AMessageLeavesAsItsBlocksWithTheirFieldsAndRequestIdentity) {
    struct Case {
        std::size_t size;
        int blocks;
    };
    // 1 KB blocks; the 308-byte information travels with the data.
    const std::vector<Case> cases = {{1, 1}, {716, 1}, {717, 2}, {2000, 3}, {3788, 4}, {3789, 5}};
    InNode([&] {
        Start();
        const System& sys = View().Krnl.Ctrl->Sys;
        const std::int32_t reqTime = sys.MsgReqTime, firstReqId = sys.MsgReqId;
        for (std::size_t m = 0; m < cases.size(); ++m) {
            const Case& c = cases[m];
            SCOPED_TRACE(c.size);
            const std::string data = Pattern(c.size, static_cast<char>('A' + m));
            Put(0, data);
            if (m == 0) OpenWindow();
            // A pass may start with the priority yielding a used-up budget.
            std::vector<Block> blocks;
            for (int pass = 0; pass < 2 * c.blocks && blocks.size() < static_cast<std::size_t>(c.blocks); ++pass) {
                const std::vector<Block> sent = Pass();
                blocks.insert(blocks.end(), sent.begin(), sent.end());
            }
            ASSERT_EQ(blocks.size(), static_cast<std::size_t>(c.blocks));
            const MsgDes& des = Des(blocks[0].slot());
            std::string received;
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                const Block& b = blocks[k];
                EXPECT_EQ(b.type(), UD_BUFMSG);
                EXPECT_EQ(b.pkt(), MSGBLOCK);
                EXPECT_EQ(b.seq(), static_cast<int>(k));
                EXPECT_EQ(b.blkNum(), c.blocks);
                EXPECT_EQ(b.reqTime(), reqTime);
                EXPECT_EQ(b.reqId(), firstReqId + static_cast<int>(m));
                EXPECT_EQ(b.verifyId(), static_cast<int>(m));   // consecutive within the priority
                EXPECT_EQ(b.Word(240), des.MsgId.time);
                EXPECT_EQ(BE16At(b.raw, 244), des.MsgId.id);
                EXPECT_EQ(b.Word(252), 1);     // SndBlkSize
                EXPECT_EQ(b.Word(260), kQueue);
                EXPECT_EQ(b.Word(268), -2);    // the receiver's indexes are not known yet
                EXPECT_EQ(b.Word(272), -2);
                EXPECT_EQ(b.priority(), 0);
                EXPECT_EQ(BE16At(b.raw, 136), kBlkTimeout);
                EXPECT_EQ(TextAt(b.raw, 4, 21), "UP");
                EXPECT_EQ(TextAt(b.raw, 25, 21), "N0");
                EXPECT_EQ(TextAt(b.raw, 46, 41), "SQ");
                EXPECT_EQ(TextAt(b.raw, 87, 41), "R");
                EXPECT_EQ(TextAt(b.raw, 141, 21), "N0");
                received += b.Data();
            }
            EXPECT_EQ(blocks[0].len(), static_cast<int>(kMsgHeadLen + std::min<std::size_t>(1024, 308 + c.size)));
            EXPECT_EQ(TextAt(blocks[0].raw, kBlock0InfoOffset + 257, 32), std::to_string(c.size));
            EXPECT_EQ(received, data);
            // Every copy of the request pair agrees.
            EXPECT_EQ(des.MsgReqTime, reqTime);
            EXPECT_EQ(des.MsgReqId, firstReqId + static_cast<int>(m));
            EXPECT_EQ(des.BlkNum, c.blocks);
            EXPECT_EQ(SndMsgRow(kQueue, blocks[0].slot())->CurStatus, kSndAllSent);
            Ack(blocks.back());
            EXPECT_EQ(SndMsgRow(kQueue, blocks[0].slot())->CurStatus, 0);
        }
        // All delivered: the window leaves the work list and nothing more goes out.
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 0);
        EXPECT_EQ(View().Msg.ActiveSndWin->Num, 0);
        EXPECT_EQ(SndWinRow(kQueue)->FreeMsgsLinkHandle.Num, 4);
    });
}

TEST_F(Sending, TwoPrioritiesShareTheLineInTheirRatioWithinItsPacketsPerPass) {
    InNode([&] {
        Start();
        Put(0, Pattern(8000, 'a'));   // 9 blocks each
        Put(1, Pattern(8000, 'A'));
        OpenWindow();
        std::vector<int> order;
        for (int pass = 0; pass < 6; ++pass) {
            const std::vector<Block> blocks = Pass();
            EXPECT_EQ(blocks.size(), static_cast<std::size_t>(kLinePerPass)) << "pass " << pass;
            for (const Block& b : blocks) order.push_back(b.priority());
        }
        EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    });
}

// A line that carries many packets per pass: a lone priority goes on with
// its next turn at once until the line's budget is used, and two priorities
// still share the pass 2:1.
TEST_F(Sending, OnePassFillsTheLinesBudgetInThePrioritiesTurns) {
    InNode([&] {
        Start();
        constexpr int kBudget = 12;
        SipRow(kUpLine)->MaxSndBlockNum = kBudget;
        Put(1, Pattern(16000, 'p'));   // one block per turn, 16 blocks
        OpenWindow();
        const std::vector<Block> lone = Pass();
        ASSERT_EQ(lone.size(), static_cast<std::size_t>(kBudget));
        for (int k = 0; k < kBudget; ++k) EXPECT_EQ(lone[static_cast<std::size_t>(k)].seq(), k);
        EXPECT_EQ(Pass().size(), 4u);

        Put(0, Pattern(16000, 'a'));
        Put(1, Pattern(16000, 'A'));
        // Whichever priority the pass starts with, every three blocks are
        // two of the first and one of the second.
        const std::vector<Block> shared = Pass();
        ASSERT_EQ(shared.size(), static_cast<std::size_t>(kBudget));
        for (std::size_t k = 0; k < shared.size(); k += 3) {
            int second = 0;
            for (std::size_t j = k; j < k + 3; ++j) second += shared[j].priority();
            EXPECT_EQ(second, 1) << "blocks " << k << " to " << k + 2;
        }
    });
}

// The blocks of a pass after its first wait for the end of the step and
// leave together; a socket that takes them in parts makes the line busy
// until the rest has gone, and the peer still reads every block whole and
// in its order. The line's socket is swapped for one with a small buffer
// that the test reads itself.
TEST_F(Sending, BlocksHeldInAPassReachThePeerWholeAndInOrderThoughTheSocketTakesThemInParts) {
    InNode([&] {
        Start();
        SipRow(kUpLine)->MaxSndBlockNum = 64;
        const SwappedLineSocket socket(SOCK_STREAM);
        ASSERT_TRUE(socket.made());
        const int small = 8192;
        ASSERT_EQ(setsockopt(socket.ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

        std::vector<std::string> data;
        for (const char first : {'a', 'g', 'p', 'x'}) {
            data.push_back(Pattern(16000, first));   // 16 blocks each
            Put(0, data.back());
        }
        OpenWindow();
        // Nothing is read while the passes go on.
        bool busy = false;
        for (int pass = 0; pass < 10; ++pass) {
            zor_send();
            TrySending();
            busy = busy || JudgeSndBuf(kUpLine) == 1;
        }
        EXPECT_TRUE(busy);

        Bytes wire;
        std::vector<Block> blocks;
        for (int k = 0; k < 2000 && blocks.size() < 64; ++k) {
            std::uint8_t chunk[4096];
            for (ssize_t n; (n = read(socket.peer(), chunk, sizeof chunk)) > 0;) wire.insert(wire.end(), chunk, chunk + n);
            while (wire.size() >= 4 && wire.size() >= BE16At(wire, 2)) {
                const std::size_t len = BE16At(wire, 2);
                ASSERT_GE(len, static_cast<std::size_t>(kMinPktLen));
                Block b{Bytes(wire.begin(), wire.begin() + static_cast<long>(len))};
                wire.erase(wire.begin(), wire.begin() + static_cast<long>(len));
                if (b.pkt() == MSGBLOCK) blocks.push_back(std::move(b));
            }
            TrySending();
            zor_send();
            TrySending();
        }
        ASSERT_EQ(blocks.size(), 64u);
        for (std::size_t m = 0; m < data.size(); ++m) {
            std::string got;
            for (std::size_t k = 0; k < 16; ++k) {
                const Block& b = blocks[m * 16 + k];
                EXPECT_EQ(b.seq(), static_cast<int>(k));
                EXPECT_EQ(b.blkNum(), 16);
                got += b.Data();
            }
            EXPECT_EQ(got, data[m]) << "message " << m;
        }
    });
}

TEST_F(Sending, AStepsBlocksLeaveAFewToAWriteAfterTheFirstWhateverTheirSize) {
    InNode([&] {
        Start();
        SipRow(kUpLine)->MaxSndBlockNum = 9;
        // Each write is one record here, so the peer sees how the pass's
        // packets were joined.
        const SwappedLineSocket socket(SOCK_SEQPACKET);
        ASSERT_TRUE(socket.made());
        Put(0, Pattern(16000, 'k'));
        OpenWindow();
        zor_send();
        TrySending();

        std::vector<std::size_t> perWrite;
        std::vector<std::uint8_t> record(std::size_t{1} << 16);
        for (ssize_t n; (n = recv(socket.peer(), record.data(), record.size(), 0)) > 0;) {
            std::size_t packets = 0;
            for (std::size_t at = 0; at + 4 <= static_cast<std::size_t>(n); at += BE16At(record, at + 2)) {
                ASSERT_GE(BE16At(record, at + 2), static_cast<std::size_t>(kMinPktLen));
                ++packets;
            }
            perWrite.push_back(packets);
        }
        // The first block at once, the rest at most four to a write: small
        // blocks join no more than a file's large ones.
        EXPECT_EQ(perWrite, (std::vector<std::size_t>{1, 4, 4}));
    });
}

TEST_F(Sending, ABlockTheLineDidNotTakeGoesOutAtTheNextTurnWithoutBeingReadAgain) {
    InNode([&] {
        Start();
        const std::string data = Pattern(2000, 'k');   // 3 blocks
        Put(0, data);
        OpenWindow();
        std::vector<Block> blocks = Pass();
        ASSERT_EQ(blocks.size(), 2u);
        const int s = blocks[0].slot();
        const SndMsg& slot = *SndMsgRow(kQueue, s);

        // A refusing data exit keeps block 2 out of the line, pass after pass.
        const std::string home = std::getenv("ZORHOMEDIR");
        setenv("ZORHOMEDIR", LINKEXIT_HOME_REFUSE, 1);
        SipRow(kUpLine)->SecExitDefine |= kSecTransSec;
        const char* kept = "GetNextBlkOfMsg: MySeq is right";
        const std::size_t keptBefore = Traced(kept);
        for (int pass = 0; pass < 3; ++pass) zor_send();
        EXPECT_EQ(slot.SndSeq, 2);
        EXPECT_EQ(slot.ReadSeq, 3);
        // Every try after the first sent the block still in the buffer.
        EXPECT_GE(Traced(kept), keptBefore + 1);
        SipRow(kUpLine)->SecExitDefine &= ~kSecTransSec;
        setenv("ZORHOMEDIR", home.c_str(), 1);

        const std::vector<Block> rest = Pass();
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].seq(), 2);
        EXPECT_EQ(slot.ReadSeq, 3);
        EXPECT_GE(Traced(kept), keptBefore + 2);
        EXPECT_EQ(slot.CurStatus, kSndAllSent);
        EXPECT_EQ(blocks[0].Data() + blocks[1].Data() + rest[0].Data(), data);
        EXPECT_NE(node_.SysLog().find("zo_send: DataChannelExit error"), std::string::npos);
    });
}

TEST_F(Sending, AMissingAcknowledgementPutsTheLineUnderTestWithABeatRequest) {
    InNode([&] {
        Start();
        Put(1, "x");
        OpenWindow();
        const std::vector<Block> blocks = Pass();
        ASSERT_EQ(blocks.size(), 1u);
        const SndMsg& slot = *SndMsgRow(kQueue, blocks[0].slot());
        EXPECT_EQ(slot.RemTimeToOut, kBlkTimeout);

        Advance(kBlkTimeout - 1);
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTED);
        Advance(1);
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_SPECIAL_TEST);
        EXPECT_EQ(slot.CurStatus, kSndNeedCheck);
        EXPECT_EQ(PriorityCtlRow(kQueue, 1)->SuspendFlag, 1);
        EXPECT_EQ(SipRow(kUpLine)->RemTimeToFail, kBlkTimeout);
        EXPECT_NE(node_.SysLog().find("MoniSndMsg: find snd msg time out"), std::string::npos);

        Advance(1);
        Bytes p;
        for (int k = 0; k < 10 && (p = up_.ReadPacket(Pump)).size() > 0 && p[0] != UD_BEATREQ; ++k) {}
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], UD_BEATREQ);
        // The peer answers: the line is back.
        up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
        for (int k = 0; k < 2000 && SipRow(kUpLine)->stats != SIP_CONNECTED; ++k) Pump();
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_CONNECTED);
    });
}

// A message whose "sending" status cannot be stored (no room on the disk)
// keeps its slot and goes again after a block time-out, logged once; the
// message behind it does not pass it.
TEST_F(Sending, AMessageWhoseStatusCannotBeStoredWaitsInItsSlotAndGoesFirstOnceItCan) {
    const std::string flag = node_.root() + "/no-room";
    setenv("ZOR_NO_ROOM", flag.c_str(), 1);
    // Time passes with the peer beating, so that the line stays up.
    const auto wait = [&](int seconds) {
        for (int k = 0; k < seconds; ++k) {
            up_.Send(Sealed(Head(UD_BEAT, 0, 228, "N0", "UP")));
            for (int n = 0; n < 20; ++n) Pump();
            Advance(1);
        }
    };
    InNode([&] {
        Start();
        const std::string first = Pattern(100, 'a'), second = Pattern(100, 'b');
        Put(0, first);
        Put(0, second);
        std::ofstream(flag) << std::filesystem::path(View().Msg.SndQ[kQueue].MsgDesFile).filename().string() << "\n";
        OpenWindow();
        const PriorityCtl& prior = *PriorityCtlRow(kQueue, 0);
        for (int round = 0; round < 2; ++round) {
            for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(Pass().empty());
            EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 2);
            ASSERT_EQ(prior.MsgsLinkHandle.Num, 1);
            EXPECT_EQ(SndMsgRow(kQueue, prior.MsgsLinkHandle.Head)->CurStatus, kSndReqDelayed);
            wait(kBlkTimeout);
        }
        const std::string log = node_.SysLog();
        EXPECT_EQ(log.find("GenerateMsgReqId : SetStatus error"), log.rfind("GenerateMsgReqId : SetStatus error"));

        // The time-out gave the slot back to sending.
        std::filesystem::remove(flag);
        // The peer reads the line's beats among the blocks.
        std::vector<Block> blocks;
        for (int pass = 0; pass < 4 && blocks.size() < 2; ++pass) {
            zor_send();
            for (int n = SipRow(kUpLine)->BlockNumSent; n > 0;) {
                const Block b = Read();
                if (b.raw.empty()) break;
                if (b.raw.size() < kMsgHeadLen || b.pkt() != MSGBLOCK) continue;
                blocks.push_back(b);
                --n;
            }
        }
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].Data(), first);
        EXPECT_EQ(blocks[1].Data(), second);
        EXPECT_EQ(blocks[0].verifyId(), 0);
        EXPECT_EQ(blocks[1].verifyId(), 1);
    });
    unsetenv("ZOR_NO_ROOM");
}

// A recoverable refusal (the receiver short of room or disk, the
// destination out of reach) keeps the message, and the slot waits for a
// check before anything more of it is sent: the receiver alone knows which
// blocks it kept.
struct Refusal {
    std::int16_t code;
    int block;   // the refused block
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << "code " << r.code << ", block " << r.block; }

class RecoverableRefusal : public Sending, public testing::WithParamInterface<Refusal> {};

TEST_P(RecoverableRefusal, MarksTheSlotForACheck) {
    InNode([&] {
        Start();
        Put(0, Pattern(1500, 'r'));   // 2 blocks, one pass
        OpenWindow();
        const std::vector<Block> blocks = Pass();
        ASSERT_EQ(blocks.size(), 2u);
        const SndMsg& slot = *SndMsgRow(kQueue, blocks[0].slot());
        ASSERT_EQ(slot.CurStatus, kSndAllSent);
        ASSERT_TRUE(Refuse(blocks[static_cast<std::size_t>(GetParam().block)], GetParam().code));
        EXPECT_EQ(slot.CurStatus, kSndReloaded);
        EXPECT_EQ(slot.NeedCheck, 1);
        EXPECT_EQ(slot.CheckId[0], -1);
        EXPECT_EQ(slot.CheckId[1], -1);
        EXPECT_EQ(View().Msg.SndQ[kQueue].MsgNum, 1) << "the message stays in its queue";
    });
}

INSTANTIATE_TEST_SUITE_P(Sending, RecoverableRefusal,
                         testing::Values(Refusal{2, 1}, Refusal{14, 1}, Refusal{22, 1}, Refusal{1105, 0}));

// Acknowledgements that a busy line cannot take and that have no descriptor
// to wait on (single-block messages, ready at once) are kept, not dropped
// once the line's default queue is full: each one dropped would leave its
// sender waiting a block time-out. All reach the peer once the line frees.
TEST_F(Sending, AcknowledgementsABusyLineCannotTakeReachThePeerOnceItCan) {
    InNode([&] {
        Start();
        const SwappedLineSocket socket(SOCK_STREAM);
        ASSERT_TRUE(socket.made());
        // The line's socket is full: what the kernel writes waits.
        const std::vector<std::uint8_t> junk(4096, 0);
        std::size_t filled = 0;
        for (ssize_t n; (n = write(socket.ours(), junk.data(), junk.size())) > 0;) filled += static_cast<std::size_t>(n);
        constexpr int kAcks = 1000;
        for (int k = 0; k < kAcks; ++k) {
            std::array<std::uint8_t, kMsgHeadLen> block{};
            UD_HEAD head{};
            head.Type = UD_BUFMSG;
            head.Pkt = MSGBLOCK;
            head.PktLen = kMsgHeadLen;
            head.BlkTimeout = kBlkTimeout;
            PutName(head.src, "UP");
            PutName(head.dest, "N0");
            PutHead(block, head);
            MSG_PK pk{};
            pk.Seq = 0;
            pk.SndMsgIdx = k;
            PutHostRecord(block, kMsgPkOffset, pk);
            MsgPktCtx ctx;
            ctx.sipIdx = kUpLine;
            ctx.sip = SipRow(kUpLine);
            ctx.pkt = block;
            ctx.head = head;
            ctx.pk = pk;
            SndAckPkt(ctx);
        }
        EXPECT_GT(KeptAcks(kUpLine), 0u) << "the line never was busy";

        Bytes wire;
        std::vector<bool> seen(kAcks, false);
        int acks = 0;
        for (int k = 0; k < 2000 && acks < kAcks; ++k) {
            std::uint8_t chunk[4096];
            for (ssize_t n; (n = read(socket.peer(), chunk, sizeof chunk)) > 0;) wire.insert(wire.end(), chunk, chunk + n);
            const std::size_t skip = std::min(filled, wire.size());
            wire.erase(wire.begin(), wire.begin() + static_cast<long>(skip));
            filled -= skip;
            while (filled == 0 && wire.size() >= 4 && wire.size() >= BE16At(wire, 2)) {
                const std::size_t len = BE16At(wire, 2);
                ASSERT_GE(len, static_cast<std::size_t>(kMinPktLen));
                const Block b{Bytes(wire.begin(), wire.begin() + static_cast<long>(len))};
                wire.erase(wire.begin(), wire.begin() + static_cast<long>(len));
                const int slot = b.slot();
                if (b.pkt() == MSGACK && slot >= 0 && slot < kAcks && !seen[static_cast<std::size_t>(slot)]) {
                    seen[static_cast<std::size_t>(slot)] = true;
                    ++acks;
                }
            }
            MoniMsgAckInAllSip();
            zor_send();
            TrySending();
        }
        EXPECT_EQ(acks, kAcks);
        EXPECT_EQ(KeptAcks(kUpLine), 0u);
    });
}

// The receiver drops the requests sent behind a refused one without an
// answer (their verify ids no longer follow on): they are checked with it,
// in one check after a short pause, not each after its block time-out.
TEST_F(Sending, ARefusedRequestIsCheckedWithTheRequestsSentBehindIt) {
    InNode([&] {
        Start();
        for (const char c : {'a', 'b', 'c'}) Put(0, std::string(100, c));   // a block each
        OpenWindow();
        std::vector<Block> blocks;
        for (int pass = 0; pass < 5 && blocks.size() < 3; ++pass)
            for (Block& b : Pass()) blocks.push_back(std::move(b));
        ASSERT_EQ(blocks.size(), 3u);
        ASSERT_TRUE(Refuse(blocks[0], 2));
        for (const Block& b : blocks) {
            SCOPED_TRACE(b.slot());
            const SndMsg& slot = *SndMsgRow(kQueue, b.slot());
            EXPECT_EQ(slot.NeedCheck, 1);
            EXPECT_EQ(slot.RemTimeToOut, -1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendWhatIsDue();
        Bytes chk;
        for (int k = 0; k < 10 && chk.empty(); ++k) {
            Bytes p = up_.ReadPacket(Pump);
            if (p.empty()) break;
            if (p[0] == UD_CHECK) chk = std::move(p);
        }
        ASSERT_FALSE(chk.empty()) << "no check went out";
        EXPECT_EQ(chk.size(), static_cast<std::size_t>(kCheckEntriesOffset + 3 * kCheckEntrySize));
    });
}

// D1 registered on its line, without a socket: enough for choosing lines.
void D1Registered() {
    AnpRow(View().Krnl.Head->UpNodeNum + 1)->index = kD1Line;
    SipRow(kD1Line)->stats = SIP_CONNECTED;
}

TEST_F(Sending, RoutesToOneDestinationAreUsedInTurn) {
    InNode([&] {
        SipRow(kUpLine)->stats = SIP_CONNECTED;
        D1Registered();
        SND_WIN& win = *SndWinRow(kRoutedQueue);
        ASSERT_EQ(win.DestType, kDestRoute);
        std::vector<int> lines;
        for (int k = 0; k < 4; ++k) lines.push_back(GetRoutedLine(win, kRoutedQueue));
        EXPECT_EQ(lines, (std::vector<int>{kUpLine, kD1Line, kUpLine, kD1Line}));
        EXPECT_EQ(win.NowRouteIdx, 1);
        // With D1 gone, every choice comes back to UP.
        SipRow(kD1Line)->stats = SIP_DISCONNECTED;
        EXPECT_EQ(GetRoutedLine(win, kRoutedQueue), kUpLine);
        EXPECT_EQ(GetRoutedLine(win, kRoutedQueue), kUpLine);
    });
}

TEST_F(Sending, AnUpNodesWindowTakesARouteOnlyWhereItsRouteFlagAllows) {
    struct Case {
        std::int32_t routeFlag;
        int line;
    };
    const std::vector<Case> cases = {{0, kNoLink}, {1, kD1Line}};
    InNode([&] {
        D1Registered();
        SipRow(kUpLine)->stats = SIP_DISCONNECTED;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.routeFlag);
            View().Krnl.UpNode[0].RouteFlag = c.routeFlag;
            SND_WIN& win = *SndWinRow(kQueue);
            ASSERT_EQ(win.DestType, kDestUpNode);
            win.SipIndex = win.NowRouteIdx = kNoLink;
            EXPECT_NE(SndWinCheckLine(win, kQueue), 0);
            EXPECT_EQ(win.SipIndex, c.line);
            if (c.line >= 0) {
                EXPECT_EQ(win.DirectFlag, 0);
            }
            // The up node's line comes back: the window keeps its line until
            // it is asked for another, then goes direct.
            SipRow(kUpLine)->stats = SIP_CONNECTED;
            EXPECT_EQ(SndWinCheckLine(win, kQueue) != 0, c.line < 0);
            win.NeedAnotherLine = 1;
            SndWinCheckLine(win, kQueue);
            EXPECT_EQ(win.SipIndex, kUpLine);
            EXPECT_EQ(win.DirectFlag, 1);
            SipRow(kUpLine)->stats = SIP_DISCONNECTED;
        }
    });
}

TEST_F(Sending, ARoutedWindowStopsAtItsUnacknowledgedBlocksAndResumesWithAcknowledgements) {
    InNode([&] {
        Start();
        Put(0, Pattern(6000, 'r'), kRoutedQueue);   // 7 blocks
        OpenWindow(kRoutedQueue);
        const SND_WIN& win = *SndWinRow(kRoutedQueue);
        ASSERT_EQ(win.DirectFlag, 0);
        std::vector<Block> blocks;
        for (int pass = 0; pass < 4; ++pass) {
            const std::vector<Block> sent = Pass();
            blocks.insert(blocks.end(), sent.begin(), sent.end());
        }
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(win.NumOfNotAck, 3);
        Ack(blocks[1]);   // blocks 0 and 1
        EXPECT_EQ(win.NumOfNotAck, 1);
        for (int pass = 0; pass < 4; ++pass) {
            const std::vector<Block> sent = Pass();
            blocks.insert(blocks.end(), sent.begin(), sent.end());
        }
        ASSERT_EQ(blocks.size(), 5u);
        EXPECT_EQ(win.NumOfNotAck, 3);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(blocks[static_cast<std::size_t>(k)].seq(), k);
    });
}

}  // namespace
