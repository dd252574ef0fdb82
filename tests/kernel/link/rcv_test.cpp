// Message blocks and checks arriving from a fake up node on a node made by
// `zor`: what is answered and what is dropped without an answer, the
// receive history's guard on requests, owed acknowledgements, and the
// answers to a check. The peer builds every packet by hand in wire form.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/link/check_round.h"
#include "kernel/link/fake_peer_fixture.h"
#include "kernel/link/line_input.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/link_test_kernel.h"
#include "kernel/link/rcv_msg.h"
#include "kernel/process/zord.h"
#include "kernel/process/zord_wait.h"
#include "kernel/rcvhist/rcv_history.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/requests/requests_tables.h"
#include "node/env.h"
#include "node/msgdes_lookup.h"
#include "node/segments.h"
#include "support/file_text.h"

namespace {

using namespace linktest;

constexpr int kRcvQ = 0;   // RQ, Buff
constexpr std::uint32_t kMsgTime = 4242;

struct Msg {
    std::int32_t verifyId = 0;
    std::int32_t reqTime = 100;
    std::int32_t reqId = 1;
    std::uint16_t id = 1;
    std::int32_t blkNum = 3;
    std::int32_t slot = 0;
    int priority = 0;
    std::string queue = "RQ";
    bool disk = false;   // the queue's save mode
    std::int64_t fileSize = -1;   // a file message of that size when not negative
};

// Block `seq` of a buffer message of blkNum blocks, each carrying `data`.
Bytes Block(const Msg& m, int seq, const std::string& data = "0123456789") {
    const std::size_t from = seq == 0 ? kBlock0DataOffset : kMsgHeadLen;
    const bool file = m.fileSize >= 0;
    Bytes p = Head(file ? UD_FILEMSG : UD_BUFMSG, MSGBLOCK, static_cast<int>(from + data.size()), "N0", "UP");
    PutText(p, 46, "SQ");
    PutText(p, 87, m.queue);
    p[140] = static_cast<std::uint8_t>(m.priority);
    PutBE32(p, 228, static_cast<std::uint32_t>(m.verifyId));
    PutBE32(p, 232, static_cast<std::uint32_t>(m.reqTime));
    PutBE32(p, 236, static_cast<std::uint32_t>(m.reqId));
    PutBE32(p, 240, kMsgTime);
    PutBE16(p, 244, m.id);
    PutBE32(p, 248, static_cast<std::uint32_t>(seq));
    PutBE32(p, 252, 1);
    PutBE32(p, 256, static_cast<std::uint32_t>(m.blkNum));
    PutBE32(p, 264, static_cast<std::uint32_t>(m.slot));
    PutBE32(p, 268, static_cast<std::uint32_t>(-2));
    PutBE32(p, 272, static_cast<std::uint32_t>(-2));
    if (seq == 0) {
        const std::size_t info = kBlock0InfoOffset;
        // A file message's request block carries the names; its file's
        // bytes come with the blocks after it.
        const std::size_t total = data.size() * static_cast<std::size_t>(m.blkNum);
        p[info + 4] = file ? FILE_MSG : BUF_MSG;
        PutText(p, info + 5, "m");
        p[info + 122] = 4;
        PutText(p, info + 123, m.queue);
        PutBE32(p, info + 164, static_cast<std::uint32_t>(-1));
        PutBE32(p, info + 168, static_cast<std::uint32_t>(file ? data.size() : total));
        p[info + 228] = m.disk ? 1 : 0;
        p[info + 229] = static_cast<std::uint8_t>(m.priority);
        PutText(p, info + 236, "UP");
        PutText(p, info + 257, std::to_string(file ? m.fileSize : static_cast<std::int64_t>(total)));
        PutBE32(p, info + 292, kMsgTime);
        PutBE16(p, info + 296, m.id);
    }
    std::copy(data.begin(), data.end(), p.begin() + static_cast<long>(from));
    return Sealed(p);
}

// A check request of n entries (zero-filled) with the CheckId pair and no
// priority's base.
Bytes CheckRequest(int n, std::uint32_t checkTime, std::uint32_t checkId, const std::string& queue = "RQ") {
    Bytes chk = Head(UD_CHECK, CHKREQ, kCheckEntriesOffset + kCheckEntrySize * n, "N0", "UP");
    PutText(chk, 46, "SQ");
    PutText(chk, 87, queue);
    PutBE32(chk, 232, checkTime);
    PutBE32(chk, 236, checkId);
    for (int p = 0; p < 10; ++p) PutBE32(chk, 244 + 4 * p, static_cast<std::uint32_t>(kCheckBaseNone));
    return chk;
}

struct Answer {
    Bytes raw;
    int type() const { return raw.empty() ? -1 : raw[0]; }
    int pkt() const { return raw[1]; }
    std::int16_t ackCode() const { return static_cast<std::int16_t>(BE16At(raw, 134)); }
    std::int32_t Word(std::size_t at) const { return static_cast<std::int32_t>(BE32At(raw, at)); }
    std::int32_t seq() const { return Word(248); }
};

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Receiving : protected UpPeerHolder, public kerneltest::NodeTest {
protected:
    explicit Receiving(const std::string& moreRcvQueues = "")
        : NodeTest(LinkConfig(FreePort(), upPort_) + moreRcvQueues) {}

    void Start() {
        InstallKernelHooks();
        StartWithUpPeer(up_);
    }
    // Sends a packet and reads the next message-class answer (beats are
    // skipped).
    Answer Exchange(const Bytes& packet) {
        up_.Send(packet);
        return Next();
    }
    Answer Next() {
        for (int k = 0; k < 10; ++k) {
            Bytes p = up_.ReadPacket(Pump);
            if (p.empty() || (p[0] != UD_BEAT && p[0] != UD_BEATREQ)) return Answer{p};
        }
        return Answer{};
    }
    static const RcvPriorityEntry& Priority(int p) { return RcvHistoryRow(0)->RcvPriority[p]; }
};

TEST_F(Receiving, BlocksInOrderAreAnsweredAndRepeatedOrSkippedOnesDroppedSilently) {
    InNode([&] {
        Start();
        Msg m;
        Answer a = Exchange(Block(m, 0));
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.pkt(), MSGACK);
        EXPECT_EQ(a.seq(), 0);
        EXPECT_EQ(a.ackCode(), 0);
        EXPECT_EQ(a.Word(272), kRcvQ);
        const std::int32_t des = a.Word(268);
        ASSERT_GE(des, 0);
        EXPECT_EQ(Priority(0).Status, kRcvReceiving);

        // Each dropped block is followed by the one expected: the next
        // answer is that block's, so the dropped one got none.
        struct Case {
            int dropped;
            int next;
        };
        for (const Case c : {Case{2, 1}, Case{1, 2}}) {
            up_.Send(Block(m, c.dropped));
            a = Exchange(Block(m, c.next));
            EXPECT_EQ(a.seq(), c.next) << "after dropping block " << c.dropped;
            EXPECT_EQ(a.ackCode(), 0);
        }
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 1);
        EXPECT_EQ(Priority(0).Status, kRcvReceived);
        // A repeated request (an older pair) gets no answer either.
        const Msg next{.verifyId = 1, .reqId = 2, .id = 2, .blkNum = 1};
        up_.Send(Block(m, 0));
        a = Exchange(Block(next, 0));
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.Word(244) >> 16, 2) << "the answer is the new request's";
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 2);
    });
}

TEST_F(Receiving, RequestsOutOfTurnAreNotAnsweredUntilACheckGivesTheBase) {
    InNode([&] {
        Start();
        const Msg first{.blkNum = 2};
        ASSERT_EQ(Exchange(Block(first, 0)).ackCode(), 0);
        // The previous message of the priority is still being received.
        const Msg second{.verifyId = 1, .reqId = 2, .id = 2, .blkNum = 1, .slot = 1};
        up_.Send(Block(second, 0));
        // A verify id that does not follow.
        Msg gap{.verifyId = 7, .reqId = 3, .id = 3, .blkNum = 1, .slot = 2};
        up_.Send(Block(gap, 0));
        EXPECT_EQ(Exchange(Block(first, 1)).seq(), 1);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 1);

        // A check whose base for priority 0 is 6 repairs the gap; the
        // verify ids wrap at 10^8 in the priority of the base 99999999.
        Bytes chk = CheckRequest(0, 100, 4);
        PutBE32(chk, 244, 6);
        PutBE32(chk, 248, 99999999);
        Answer a = Exchange(Sealed(chk));
        ASSERT_EQ(a.type(), UD_CHECK);
        EXPECT_EQ(a.pkt(), CHKACK);
        EXPECT_EQ(BE16At(a.raw, 2), kCheckEntriesOffset);
        gap.reqId = 5;
        EXPECT_EQ(Exchange(Block(gap, 0)).ackCode(), 0);
        const Msg wrapped{.verifyId = 0, .reqId = 6, .id = 6, .blkNum = 1, .slot = 3, .priority = 1};
        EXPECT_EQ(Exchange(Block(wrapped, 0)).ackCode(), 0);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 3);
        EXPECT_EQ(Priority(1).VerifyId, 0);
    });
}

TEST_F(Receiving, ACheckAnswersEachEntryWithWhatBecameOfItsMessage) {
    InNode([&] {
        Start();
        const Msg done{.blkNum = 1};
        ASSERT_EQ(Exchange(Block(done, 0)).ackCode(), 0);
        const Msg partial{.verifyId = 1, .reqId = 2, .id = 2, .blkNum = 4, .slot = 1};
        ASSERT_EQ(Exchange(Block(partial, 0)).ackCode(), 0);
        ASSERT_EQ(Exchange(Block(partial, 1)).ackCode(), 0);

        struct Case {
            std::int32_t slot;
            std::uint16_t id;
            std::int32_t result;
        };
        const Case cases[] = {{0, 1, kChkReceived}, {1, 2, 2}, {2, 9, kChkNotReceived}, {5, 1, kChkHistoryTooSmall}};
        const int n = std::size(cases);
        Bytes chk = CheckRequest(n, 200, 1);
        for (int k = 0; k < n; ++k) {
            const std::size_t at = kCheckEntriesOffset + static_cast<std::size_t>(kCheckEntrySize) * k;
            PutBE32(chk, at + 4, static_cast<std::uint32_t>(cases[k].slot));
            PutBE32(chk, at + 16, kMsgTime);
            PutBE16(chk, at + 20, cases[k].id);
            PutBE32(chk, at + 24, static_cast<std::uint32_t>(kChkUnanswered));
        }
        const Answer a = Exchange(Sealed(chk));
        ASSERT_EQ(a.type(), UD_CHECK);
        EXPECT_EQ(BE16At(a.raw, 2), kCheckEntriesOffset + kCheckEntrySize * n);
        for (int k = 0; k < n; ++k) {
            const std::size_t at = kCheckEntriesOffset + static_cast<std::size_t>(kCheckEntrySize) * k;
            EXPECT_EQ(a.Word(at + 24), cases[k].result) << "entry " << k;
        }
        EXPECT_EQ(a.Word(kCheckEntriesOffset + kCheckEntrySize + 28), kRcvQ);
        // The check used up its request pair: the priority's last is the check's.
        EXPECT_EQ(Priority(0).MsgReqTime, 200);
    });
}

TEST_F(Receiving, AMessageCheckedWhileBeingReceivedStillEndsItsPriorityReception) {
    InNode([&] {
        Start();
        const Msg first{.blkNum = 2};
        ASSERT_EQ(Exchange(Block(first, 0)).ackCode(), 0);
        // The sender lost an acknowledgement and asks: the check moves the
        // priority's request pair on.
        Bytes chk = CheckRequest(1, 100, 2);
        PutBE32(chk, kCheckEntriesOffset + 16, kMsgTime);
        PutBE16(chk, kCheckEntriesOffset + 20, first.id);
        PutBE32(chk, kCheckEntriesOffset + 24, static_cast<std::uint32_t>(kChkUnanswered));
        const Answer a = Exchange(Sealed(chk));
        ASSERT_EQ(a.type(), UD_CHECK);
        EXPECT_EQ(a.Word(kCheckEntriesOffset + 24), 1) << "block 0 is held";
        EXPECT_EQ(Exchange(Block(first, 1)).seq(), 1);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 1);
        EXPECT_EQ(Priority(0).Status, kRcvReceived);
        // So the priority's next message is taken.
        const Msg next{.verifyId = 1, .reqId = 3, .id = 2, .blkNum = 1, .slot = 1};
        EXPECT_EQ(Exchange(Block(next, 0)).ackCode(), 0);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 2);
    });
}

// A kernel stopped between storing a message and recording it in the
// history: the restart, finding the message complete, records it, so that
// the sender's check learns it arrived and does not send it again; alike
// whether the message was stored as being received (its status changes at
// the restart) or, whole in its request block, as ready already.
TEST_F(Receiving, AMessageTheRestartFindsCompleteButUnrecordedIsAnsweredAsReceived) {
    InNode([&] {
        Start();
        // The last: a message of several blocks all in one read, stored
        // whole and ready at once like one of a single block.
        struct Case {
            int statusChanged;
            std::int32_t blkNum;
        };
        std::int32_t k = 0;
        for (const Case c : {Case{1, 1}, Case{0, 1}, Case{0, 3}}) {
            const int statusChanged = c.statusChanged;
            SCOPED_TRACE(testing::Message() << statusChanged << " " << c.blkNum);
            const std::int32_t reqTime = 100 + 10 * k;
            const Msg m{.verifyId = k, .reqTime = reqTime, .id = static_cast<std::uint16_t>(1 + k),
                        .blkNum = c.blkNum, .slot = k};
            ++k;
            Bytes blocks;
            for (int seq = 0; seq < m.blkNum; ++seq) blocks = Joined({blocks, Block(m, seq)});
            const Answer first = Exchange(blocks);
            ASSERT_EQ(first.ackCode(), 0);
            const int des = first.Word(268);
            if (m.blkNum > 1) {
                ASSERT_EQ(Next().seq(), m.blkNum - 1);
            }
            RCV_MSG& entry = *RcvMsgRow(0, m.slot);
            entry = RCV_MSG{};
            const auto checkResult = [&](std::uint32_t checkId) {
                Bytes chk = CheckRequest(1, static_cast<std::uint32_t>(reqTime), checkId);
                PutBE32(chk, kCheckEntriesOffset + 4, static_cast<std::uint32_t>(m.slot));
                PutBE32(chk, kCheckEntriesOffset + 16, kMsgTime);
                PutBE16(chk, kCheckEntriesOffset + 20, m.id);
                PutBE32(chk, kCheckEntriesOffset + 24, static_cast<std::uint32_t>(kChkUnanswered));
                return Exchange(Sealed(chk)).Word(kCheckEntriesOffset + 24);
            };
            EXPECT_EQ(checkResult(2), kChkNotReceived) << "unrecorded, the message would be sent again";
            ASSERT_EQ(UpdateRgsMsg(kRcvQ, des, statusChanged, 1), 0);
            EXPECT_EQ(entry.Status, kRcvReceived);
            EXPECT_EQ(checkResult(3), kChkReceived);
        }
    });
}

TEST_F(Receiving, AnOwedAcknowledgementIsSentAtTheNextTick) {
    InNode([&] {
        Start();
        Msg m;
        ASSERT_EQ(Exchange(Block(m, 0)).ackCode(), 0);
        const Answer first = Exchange(Block(m, 1));
        ASSERT_EQ(first.seq(), 1);
        const int des = first.Word(268);
        // As if the line had been busy when block 1 was answered.
        JoinOwedAcks(kUpLine, kRcvQ, des);
        const MsgDes& d = View().Msg.RcvMsgDes[View().Msg.RcvQTbl[kRcvQ].MsgDesPtr + des];
        EXPECT_EQ(d.Rcv.InAckMsgsLink, 1);
        Advance(1);
        const Answer again = Next();
        ASSERT_EQ(again.type(), UD_BUFMSG);
        EXPECT_EQ(again.pkt(), MSGACK);
        EXPECT_EQ(again.seq(), 1);
        EXPECT_EQ(again.Word(268), des);
        EXPECT_EQ(d.Rcv.InAckMsgsLink, 0);
        EXPECT_EQ(SipRow(kUpLine)->SndAcksLinkHandle.Num, 0);
    });
}

// --- packets read ahead: one read of the socket serves many packets ----------------

// Ten bytes that tell block seq apart.
std::string BlockText(int seq) { return "block" + std::to_string(1000 + seq).substr(1) + "ab"; }

// Blocks [from, to) of a message, each with its BlockText, as one run of
// wire bytes, and the data they carry.
std::pair<Bytes, std::string> BlocksOf(const Msg& m, int from, int to) {
    std::pair<Bytes, std::string> out;
    for (int seq = from; seq < to; ++seq) {
        out.first = Joined({out.first, Block(m, seq, BlockText(seq))});
        out.second += BlockText(seq);
    }
    return out;
}

// The data a receive queue holds for a message, as far as it is stored.
std::string StoredData(int r, int des) {
    RcvQueue q;
    EXPECT_TRUE(GetRcvQueue(r, q));
    std::vector<int> units;
    EXPECT_TRUE(MsgUnitList(q, q.des[des], units));
    std::string data;
    for (std::size_t k = 0; k < units.size(); ++k) {
        DataUnit unit;
        EXPECT_TRUE(ReadQueUnit(q, units[k], q.disk ? QueDataFd(QueSide::Rcv, r) : -1, unit));
        const int skip = k == 0 ? kZorMsgInfoSize : 0;
        data.append(unit.data + skip, static_cast<std::size_t>(std::max(unit.Len - skip, 0)));
    }
    return data;
}

// The data a receive queue holds for its first ready message.
std::string ReadyData(int r) {
    RcvQueue q;
    EXPECT_TRUE(GetRcvQueue(r, q));
    std::vector<int> order;
    EXPECT_TRUE(DesList(q, View().Msg.RcvQTbl[r].ReadyMsgsLinkHandle, order));
    return order.empty() ? std::string{} : StoredData(r, order.front());
}

TEST_F(Receiving, AMessageLongerThanAPassIsStoredOnceFromOneReadAndNoPassWaitsForTheSocket) {
    InNode([&] {
        Start();
        const int most = SipRow(kUpLine)->MaxRcvBlockNum;
        const Msg m{.blkNum = 3 * most + 1};
        const auto [all, sent] = BlocksOf(m, 0, m.blkNum);
        up_.Send(all);
        Pump();   // the socket is read once and `most` packets served
        int passes = 1;
        while (kerneltest::ReadyCount(kRcvQ) == 0 && passes < 10) {
            // The socket has nothing more; the packets read ahead still
            // count as work, so the loop does not sleep on them.
            EXPECT_GT(DoSelectSock(), 0) << "pass " << passes;
            EXPECT_FALSE(IsSockReadable(kUpLine));
            Handle_uData();
            ++passes;
        }
        EXPECT_EQ(passes, 4);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 1);
        EXPECT_EQ(ReadyData(kRcvQ), sent) << "every block stored once, in order";
        // The passes cut short by the line's budget leave their blocks
        // waiting for the rest of the read: the message is stored whole, and
        // only its request and its last block are answered.
        for (const int seq : {0, m.blkNum - 1}) {
            const Answer a = Next();
            ASSERT_EQ(a.type(), UD_BUFMSG);
            ASSERT_EQ(a.pkt(), MSGACK);
            EXPECT_EQ(a.seq(), seq);
            EXPECT_EQ(a.ackCode(), 0);
        }
        EXPECT_FALSE(LineInputWaiting(kUpLine));
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        EXPECT_EQ(up_.ReadPacket(Pump)[0], UD_BEAT) << "no other answer was sent";
    });
}

TEST_F(Receiving, DataBlocksOfOneReadOverSeveralPassesAreAnsweredOnceByTheLastOfThem) {
    InNode([&] {
        Start();
        const int most = SipRow(kUpLine)->MaxRcvBlockNum;
        const Msg m{.blkNum = 3 * most + 2};
        const auto [request, first] = BlocksOf(m, 0, 1);
        ASSERT_EQ(Exchange(request).seq(), 0);
        // Three passes' worth of data blocks in one read, then the last.
        const auto [middle, data] = BlocksOf(m, 1, 3 * most + 1);
        Answer a = Exchange(middle);
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.seq(), 3 * most) << "one answer covers the blocks of every pass of the read";
        EXPECT_EQ(a.ackCode(), 0);
        const auto [last, rest] = BlocksOf(m, 3 * most + 1, m.blkNum);
        a = Exchange(last);
        EXPECT_EQ(a.seq(), m.blkNum - 1);
        EXPECT_EQ(a.ackCode(), 0);
        EXPECT_EQ(ReadyData(kRcvQ), first + data + rest);
    });
}

TEST_F(Receiving, BlocksWaitingForTheRestOfTheirReadAreNotTakenWhenTheirReceptionEndsMeanwhile) {
    InNode([&] {
        Start();
        const int most = SipRow(kUpLine)->MaxRcvBlockNum;
        const Msg m{.blkNum = 2 * most + 2};
        const Answer request = Exchange(Block(m, 0, BlockText(0)));
        ASSERT_EQ(request.seq(), 0);
        const std::int32_t des = request.Word(268);
        up_.Send(BlocksOf(m, 1, 2 * most + 1).first);
        Pump();   // one pass's blocks gathered; the rest of the read waits
        ASSERT_TRUE(LineInputWaiting(kUpLine));
        // Other work of the kernel ends the reception before the next pass.
        ASSERT_EQ(DropRcving(kRcvQ, des, false), 0);
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        EXPECT_EQ(up_.ReadPacket(Pump)[0], UD_BEAT) << "no block of the ended reception is answered";
        EXPECT_FALSE(LineInputWaiting(kUpLine));
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 0);
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvQ].RcvMsgsLinkHandle.Num, 0);
    });
}

TEST_F(Receiving, ATickWritesTheBlocksWaitingForTheRestOfTheirReadBeforeItAnswersAgain) {
    InNode([&] {
        Start();
        const int most = SipRow(kUpLine)->MaxRcvBlockNum;
        const Msg m{.blkNum = 2 * most + 3};
        const std::string first = BlockText(0) + BlockText(1);
        ASSERT_EQ(Exchange(Block(m, 0, BlockText(0))).seq(), 0);
        const Answer answer = Exchange(Block(m, 1, BlockText(1)));
        ASSERT_EQ(answer.seq(), 1);
        const std::int32_t des = answer.Word(268);
        JoinOwedAcks(kUpLine, kRcvQ, des);   // as if the line had been busy
        const auto [middle, data] = BlocksOf(m, 2, 2 * most + 2);
        up_.Send(middle);
        Pump();   // one pass's blocks gathered; the rest of the read waits
        ASSERT_TRUE(LineInputWaiting(kUpLine));
        Advance(1);
        // The tick's answers name block most + 1: it and those before it are
        // stored by then.
        EXPECT_EQ(StoredData(kRcvQ, des), first + data.substr(0, data.size() / 2));
        const Answer a = Next();
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.seq(), most + 1);
        EXPECT_EQ(a.ackCode(), 0);
        const auto [last, rest] = BlocksOf(m, 2 * most + 2, m.blkNum);
        up_.Send(last);
        for (int k = 0; k < 3 && kerneltest::ReadyCount(kRcvQ) == 0; ++k) Next();
        EXPECT_EQ(ReadyData(kRcvQ), first + data + rest);
    });
}

TEST_F(Receiving, BlocksWaitingForTheRestOfTheirReadAreStoredAndAnsweredBeforeTheirLineCloses) {
    InNode([&] {
        Start();
        const int most = SipRow(kUpLine)->MaxRcvBlockNum;
        const Msg m{.blkNum = 2 * most + 3};
        const Answer request = Exchange(Block(m, 0, BlockText(0)));
        ASSERT_EQ(request.seq(), 0);
        const std::int32_t des = request.Word(268);
        const auto [middle, data] = BlocksOf(m, 1, 2 * most + 1);
        up_.Send(middle);
        Pump();   // one pass's blocks gathered; the rest of the read waits
        ASSERT_TRUE(LineInputWaiting(kUpLine));
        CloseSockId(kUpLine, 0);   // as a failed send closes it between passes
        EXPECT_EQ(StoredData(kRcvQ, des), BlockText(0) + data.substr(0, data.size() / 2));
        const Answer a = Next();
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.seq(), most) << "the line's last word answers what was stored";
        EXPECT_TRUE(up_.WaitClosed(Pump));
        EXPECT_FALSE(LineInputWaiting(kUpLine));
    });
}

// How long blocks wait for their line's next bytes, for one test.
class RestOfMessageWait {
public:
    explicit RestOfMessageWait(std::chrono::microseconds wait) : before_(SetRestOfMessageWait(wait)) {}
    ~RestOfMessageWait() { SetRestOfMessageWait(before_); }
    RestOfMessageWait(const RestOfMessageWait&) = delete;
    RestOfMessageWait& operator=(const RestOfMessageWait&) = delete;

private:
    std::chrono::microseconds before_;
};

constexpr std::chrono::microseconds kNoEnd = std::chrono::hours(1);

TEST_F(Receiving, AMessageWhoseBlocksComeInSeveralReadsIsStoredOnceAndAnsweredForItsRequestAndLastBlock) {
    InNode([&] {
        Start();
        const RestOfMessageWait wait(kNoEnd);
        const Msg m{.blkNum = 4};
        std::string sent;
        // Each read brings part of the message while the kernel is at work.
        for (const auto& [from, to] : {std::pair{0, 2}, std::pair{2, 3}, std::pair{3, 4}}) {
            const auto [blocks, data] = BlocksOf(m, from, to);
            up_.Send(blocks);
            sent += data;
            Pump();
        }
        for (const int seq : {0, m.blkNum - 1}) {
            const Answer a = Next();
            ASSERT_EQ(a.type(), UD_BUFMSG);
            EXPECT_EQ(a.seq(), seq);
            EXPECT_EQ(a.ackCode(), 0);
        }
        EXPECT_EQ(ReadyData(kRcvQ), sent);
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        EXPECT_EQ(up_.ReadPacket(Pump)[0], UD_BEAT) << "no other answer was sent";
    });
}

// Data blocks that wait for their line's next bytes, and what ends the wait.
class ReceivingWaitingBlocks : public Receiving {
protected:
    // Begins a message of four blocks and sends two data blocks in a read
    // of their own: they wait. Its descriptor and their data.
    std::pair<std::int32_t, std::string> SendBlocksThatWait() {
        const Msg m{.blkNum = 4};
        const Answer request = Exchange(Block(m, 0, BlockText(0)));
        EXPECT_EQ(request.seq(), 0);
        const std::int32_t des = request.Word(268);
        const auto [blocks, data] = BlocksOf(m, 1, 3);
        up_.Send(blocks);
        Pump();
        EXPECT_EQ(StoredData(kRcvQ, des), BlockText(0)) << "the data blocks wait for the line's next bytes";
        return {des, data};
    }
    // They are stored, and answered once, by the last of them.
    void ExpectStoredAndAnswered(std::int32_t des, const std::string& data) {
        EXPECT_EQ(StoredData(kRcvQ, des), BlockText(0) + data);
        const Answer a = Next();
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.seq(), 2);
        EXPECT_EQ(a.ackCode(), 0);
    }
};

TEST_F(ReceivingWaitingBlocks, AreStoredAndAnsweredBeforeTheKernelSleeps) {
    InNode([&] {
        Start();
        const RestOfMessageWait wait(kNoEnd);
        const auto [des, data] = SendBlocksThatWait();
        // Nothing more comes: the loop's wait serves them before it sleeps,
        // and then does not sleep.
        pollfd line{static_cast<int>(SipRow(kUpLine)->sockid), POLLIN, 0};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForWork(std::span(&line, 1), 5000, {}, SettleHeldBlocks), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ExpectStoredAndAnswered(des, data);
    });
}

TEST_F(ReceivingWaitingBlocks, AreStoredAndAnsweredWhenTheirWaitEndsOnABusyKernel) {
    InNode([&] {
        Start();
        const RestOfMessageWait wait(std::chrono::microseconds(1));
        const auto [des, data] = SendBlocksThatWait();
        usleep(2000);
        // A busy kernel's pass does not sleep; their wait has ended anyway.
        EXPECT_GT(DoSelectSock(), -1);
        ExpectStoredAndAnswered(des, data);
    });
}

TEST_F(Receiving, AMessageWholeInOneReadIsStoredReadyOnceAndAnsweredForItsRequestAndItsLastBlock) {
    InNode([&] {
        Start();
        const Msg m{.blkNum = 3};
        const auto [all, sent] = BlocksOf(m, 0, m.blkNum);
        up_.Send(all);
        const Answer request = Next();
        ASSERT_EQ(request.type(), UD_BUFMSG);
        EXPECT_EQ(request.seq(), 0);
        EXPECT_EQ(request.ackCode(), 0);
        EXPECT_EQ(request.Word(272), kRcvQ);
        const Answer last = Next();
        ASSERT_EQ(last.type(), UD_BUFMSG);
        EXPECT_EQ(last.pkt(), MSGACK);
        EXPECT_EQ(last.seq(), m.blkNum - 1);
        EXPECT_EQ(last.ackCode(), 0);
        EXPECT_EQ(last.Word(268), request.Word(268)) << "the answer names where the message is kept";
        EXPECT_EQ(last.Word(272), kRcvQ);
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 1);
        EXPECT_EQ(ReadyData(kRcvQ), sent);
        EXPECT_EQ(Priority(0).Status, kRcvReceived);
        EXPECT_EQ(RcvMsgRow(0, m.slot)->Status, kRcvReceived);
        // A block sent again after the answers is not taken a second time.
        up_.Send(Block(m, 1, BlockText(1)));
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        EXPECT_EQ(up_.ReadPacket(Pump)[0], UD_BEAT);
        EXPECT_EQ(ReadyData(kRcvQ), sent);
    });
}

TEST_F(Receiving, ARequestWhoseMessageIsNotWholeInTheReadIsServedAsItCameWithTheBlocksAfterIt) {
    InNode([&] {
        Start();
        const Msg m{.blkNum = 4};
        const auto [first, sent] = BlocksOf(m, 0, 3);
        // A beat request after block 2 serves what waits before it.
        up_.Send(Joined({first, Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP"))}));
        Answer a = Next();
        EXPECT_EQ(a.seq(), 0);
        EXPECT_EQ(Priority(0).Status, kRcvReceiving);
        a = Next();
        EXPECT_EQ(a.seq(), 2) << "block 1 is covered by the answer to block 2";
        EXPECT_EQ(a.ackCode(), 0);
        a = Exchange(Block(m, 3, BlockText(3)));
        EXPECT_EQ(a.seq(), 3);
        EXPECT_EQ(a.ackCode(), 0);
        EXPECT_EQ(ReadyData(kRcvQ), sent + BlockText(3));
        EXPECT_EQ(Priority(0).Status, kRcvReceived);
    });
}

TEST_F(Receiving, GatheredBlocksThatCannotBeStoredAreRefusedFromTheFirstOfThemAndNoneIsAccepted) {
    InNode([&] {
        Start();
        // Blocks 1 and 2 each fit the message's unit; together they overrun
        // it: neither may be answered as accepted.
        const Msg m{.blkNum = 4};
        ASSERT_EQ(Exchange(Block(m, 0)).ackCode(), 0);
        const std::string big(400, 'x');
        up_.Send(Joined({Block(m, 1, big), Block(m, 2, big)}));
        const Answer a = Next();
        ASSERT_EQ(a.type(), UD_BUFMSG);
        EXPECT_EQ(a.pkt(), MSGACK);
        EXPECT_EQ(a.seq(), 1);
        EXPECT_LT(a.ackCode(), 0);
        // The refused reception is ended: nothing of it is kept.
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 0);
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvQ].RcvMsgsLinkHandle.Num, 0);
    });
}

TEST_F(Receiving, APacketSplitAcrossReadsIsAssembledFromWhatWasReadAheadAndTheRest) {
    InNode([&] {
        Start();
        // Block 1 cut after one byte, inside its head, after its head, and
        // before its last byte: the first part comes with block 0.
        const long whole = static_cast<long>(Block(Msg{}, 1).size());
        const long cuts[] = {1, 100, static_cast<long>(kUdHeadSize), whole - 1};
        std::int32_t verifyId = 0;
        for (const long cut : cuts) {
            SCOPED_TRACE(cut);
            const Msg m{.verifyId = verifyId, .reqId = verifyId + 1, .id = static_cast<std::uint16_t>(verifyId + 1)};
            ++verifyId;
            const Bytes block1 = Block(m, 1);
            up_.Send(Joined({Block(m, 0), Bytes(block1.begin(), block1.begin() + cut)}));
            Answer a = Next();
            ASSERT_EQ(a.type(), UD_BUFMSG);
            EXPECT_EQ(a.seq(), 0);
            // Blocks 1 and 2 are served in one pass: the answer to block 2
            // covers block 1.
            up_.Send(Joined({Bytes(block1.begin() + cut, block1.end()), Block(m, 2)}));
            a = Next();
            ASSERT_EQ(a.type(), UD_BUFMSG);
            EXPECT_EQ(a.seq(), 2);
            EXPECT_EQ(a.ackCode(), 0);
        }
        EXPECT_EQ(kerneltest::ReadyCount(kRcvQ), 4);
    });
}

TEST_F(Receiving, ABadHeadAfterGoodPacketsOfTheSameReadClosesTheLineAndDropsWhatFollows) {
    InNode([&] {
        Start();
        const Msg m;
        Bytes bad = Block(m, 1);
        bad[227] = static_cast<std::uint8_t>(bad[227] + 1);   // head checksum off by one
        up_.Send(Joined({Block(m, 0), bad, Block(m, 2)}));
        const Answer first = Next();
        ASSERT_EQ(first.type(), UD_BUFMSG);
        EXPECT_EQ(first.seq(), 0);
        EXPECT_TRUE(up_.WaitClosed(Pump));
        EXPECT_EQ(SipRow(kUpLine)->stats, SIP_DISCONNECTED);
        EXPECT_NE(node_.SysLog().find("head chksum error"), std::string::npos);
        // Nothing of the old connection is kept for the next one.
        EXPECT_FALSE(LineInputWaiting(kUpLine));
        Advance(SipRow(kUpLine)->RemTimeToSnd);
        ASSERT_TRUE(UpLineRegistered(up_));
        // The new connection is read from its first byte: a beat request
        // is answered.
        up_.Send(Sealed(Head(UD_BEATREQ, 0, 228, "N0", "UP")));
        bool beat = false;
        for (int k = 0; k < 10 && !beat; ++k) {
            const Bytes p = up_.ReadPacket(Pump);
            ASSERT_FALSE(p.empty());
            beat = p[0] == UD_BEAT;
        }
        EXPECT_TRUE(beat);
    });
}

// --- a message whose data is stored and which cannot be made ready ----------------

// A receiving node with a Disk queue RD beside RQ, and the platform's write
// fault armed for its kernel (a flag file names the file that has no room).
class ReceivingOnDisk : public Receiving {
protected:
    ReceivingOnDisk()
        : Receiving("[RecvQueueRecord]\nQueRcvName = RD\nQueRecordNum = 5\nQueSpaceSize = 10\nQueSaveMode = Disk\n") {
        setenv("ZOR_NO_ROOM", Flag().c_str(), 1);
    }
    ~ReceivingOnDisk() override { unsetenv("ZOR_NO_ROOM"); }
    std::string Flag() const { return node_.root() + "/no-room"; }

    // What the check answers for message m: the block its sender resumes from.
    std::int32_t CheckResult(const Msg& m) {
        Bytes chk = CheckRequest(1, static_cast<std::uint32_t>(m.reqTime), 2, m.queue);
        PutBE32(chk, kCheckEntriesOffset + 4, static_cast<std::uint32_t>(m.slot));
        PutBE32(chk, kCheckEntriesOffset + 16, kMsgTime);
        PutBE16(chk, kCheckEntriesOffset + 20, m.id);
        PutBE32(chk, kCheckEntriesOffset + 24, static_cast<std::uint32_t>(kChkUnanswered));
        const Answer a = Exchange(Sealed(chk));
        EXPECT_EQ(a.type(), UD_CHECK);
        return a.Word(kCheckEntriesOffset + 24);
    }
};

// The last block is stored, and then the write that makes the message ready
// finds no room: the sender's check and resend after room returns must
// leave the message once, with each byte once, whether its blocks came one
// by one or in one read, and whether the resent last block still fits the
// message's units (tail doubled before) or not (message lost before). So
// too when the kernel starts again in between.
TEST_F(ReceivingOnDisk, AMessageThatCouldNotBeMadeReadyIsStoredOnceWholeWhenItsSenderResends) {
    InNode([&] {
        Start();
        const int r = GetRcvQIndex("RD");
        ASSERT_GE(r, 0);
        const std::string desFile = std::filesystem::path(View().Msg.RcvQTbl[r].MsgDesFile).filename();
        const std::string rcvDir = Env().RcvFilesDir;
        struct Case {
            std::size_t blockBytes;
            bool oneRead;
            bool file;
            bool restart = false;
        };
        // 580: three blocks fill the message's two units exactly.
        const Case cases[] = {{10, false, false}, {580, false, false}, {580, true, false}, {700, false, true},
                              {700, false, true, true}};
        std::int32_t k = 0;
        for (const Case c : cases) {
            SCOPED_TRACE(testing::Message() << c.blockBytes << (c.oneRead ? " in one read" : "")
                                            << (c.file ? " file" : "") << (c.restart ? " restart" : ""));
            const std::string target = "got" + std::to_string(k) + ".bin";
            const Msg m{.verifyId = k, .reqTime = 100 + 10 * k, .id = static_cast<std::uint16_t>(1 + k), .blkNum = 3,
                        .slot = k, .queue = "RD", .disk = true,
                        .fileSize = c.file ? static_cast<std::int64_t>(2 * c.blockBytes) : -1};
            ++k;
            const auto text = [&](int seq) { return std::string(c.blockBytes, static_cast<char>('a' + 3 * k + seq)); };
            const Answer request = Exchange(Block(m, 0, c.file ? "src " + target : text(0)));
            ASSERT_EQ(request.type(), c.file ? UD_FILEMSG : UD_BUFMSG);
            ASSERT_EQ(request.ackCode(), 0);

            zortest::WriteFile(Flag(), desFile + "\n");
            if (c.oneRead) {
                up_.Send(Joined({Block(m, 1, text(1)), Block(m, 2, text(2))}));
                EXPECT_EQ(Next().ackCode(), kErrNoRoom);
            } else {
                EXPECT_EQ(Exchange(Block(m, 1, text(1))).ackCode(), 0);
                EXPECT_EQ(Exchange(Block(m, 2, text(2))).ackCode(), kErrNoRoom);
            }
            EXPECT_EQ(kerneltest::ReadyCount(r), 0);
            std::filesystem::remove(Flag());

            if (c.restart) {
                kerneltest::ForgetRcvQueue(r);
                ASSERT_EQ(ReLoadRcvQue(r), 0);
            }
            // Whole on disk, the restart made it ready; else it is resent.
            const std::int32_t from = CheckResult(m);
            if (from != kChkReceived || !c.restart) {
                ASSERT_GE(from, 1);
                ASSERT_LE(from, 2);
                Answer last;
                for (int seq = from; seq < m.blkNum; ++seq) last = Exchange(Block(m, seq, text(seq)));
                EXPECT_EQ(last.seq(), 2);
                EXPECT_EQ(last.ackCode(), 0);
            }
            EXPECT_EQ(kerneltest::ReadyCount(r), 1);
            EXPECT_EQ(View().Msg.RcvQTbl[r].RcvMsgsLinkHandle.Num, 0);
            if (c.file) {
                EXPECT_EQ(zortest::ReadFile(rcvDir + "/" + target), text(1) + text(2));
            } else {
                EXPECT_EQ(ReadyData(r), text(0) + text(1) + text(2));
            }
            EXPECT_EQ(CheckResult(m), kChkReceived);
            // The next case's message is the only one ready.
            std::vector<int> ready;
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(r, q));
            ASSERT_TRUE(DesList(q, View().Msg.RcvQTbl[r].ReadyMsgsLinkHandle, ready));
            for (const int d : ready) ASSERT_EQ(EndRcving(r, d, -1, kEndDrop, 0), 0);
        }
    });
}

// The same, when the received file cannot be set back either (its handle
// turned into a pipe, where no position can be taken): the reception is
// given up, the check finds nothing, and the whole message sent again is
// stored once, whole.
TEST_F(ReceivingOnDisk, AMessageThatCannotBeSetBackIsGivenUpAndStoredOnceWholeWhenSentAgain) {
    InNode([&] {
        Start();
        const int r = GetRcvQIndex("RD");
        ASSERT_GE(r, 0);
        const std::string desFile = std::filesystem::path(View().Msg.RcvQTbl[r].MsgDesFile).filename();
        const std::string target = "unset.bin";
        const std::size_t blockBytes = 700;
        Msg m{.verifyId = 0, .reqTime = 100, .id = 1, .blkNum = 3, .queue = "RD", .disk = true,
              .fileSize = static_cast<std::int64_t>(2 * blockBytes)};
        const auto text = [&](int seq) { return std::string(blockBytes, static_cast<char>('k' + seq)); };
        ASSERT_EQ(Exchange(Block(m, 0, "src " + target)).ackCode(), 0);
        ASSERT_EQ(Exchange(Block(m, 1, text(1))).ackCode(), 0);

        const int d = View().Msg.RcvQTbl[r].RcvMsgsLinkHandle.Head;
        RcvQueue q;
        ASSERT_TRUE(GetRcvQueue(r, q));
        ASSERT_TRUE(q.ValidDes(d));
        const int fileFd = MsgFileFd(QueSide::Rcv, r, d, q.des[d].FileFp);
        ASSERT_GE(fileFd, 0);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        ASSERT_EQ(dup2(pipeFds[1], fileFd), fileFd);
        zortest::WriteFile(Flag(), desFile + "\n");
        EXPECT_EQ(Exchange(Block(m, 2, text(2))).ackCode(), kErrNoRoom);
        std::filesystem::remove(Flag());
        close(pipeFds[0]);
        close(pipeFds[1]);
        EXPECT_EQ(kerneltest::ReadyCount(r), 0);

        ASSERT_EQ(CheckResult(m), kChkNotReceived);
        m.verifyId = 1;
        m.reqTime = 101;
        for (int seq = 0; seq < m.blkNum; ++seq)
            EXPECT_EQ(Exchange(Block(m, seq, seq == 0 ? "src " + target : text(seq))).ackCode(), 0) << seq;
        EXPECT_EQ(kerneltest::ReadyCount(r), 1);
        EXPECT_EQ(View().Msg.RcvQTbl[r].RcvMsgsLinkHandle.Num, 0);
        EXPECT_EQ(zortest::ReadFile(Env().RcvFilesDir + "/" + target), text(1) + text(2));
        EXPECT_EQ(CheckResult(m), kChkReceived);
    });
}

// A message being received whose sender now keeps it at another priority
// (it has fewer since) is found by the check and resumed, never taken as
// received while half of it is missing.
TEST_F(ReceivingOnDisk, AMessageBeingReceivedIsResumedWhenItsSenderChecksItUnderAnotherPriority) {
    InNode([&] {
        Start();
        const int r = GetRcvQIndex("RD");
        ASSERT_GE(r, 0);
        const Msg m{.id = 1, .blkNum = 3, .priority = 2, .queue = "RD", .disk = true};
        ASSERT_EQ(Exchange(Block(m, 0)).ackCode(), 0);
        ASSERT_EQ(Exchange(Block(m, 1)).ackCode(), 0);
        // The check's entry asks under priority 0.
        ASSERT_EQ(CheckResult(m), 2);
        EXPECT_EQ(Exchange(Block(m, 2)).ackCode(), 0);
        EXPECT_EQ(kerneltest::ReadyCount(r), 1);
        EXPECT_EQ(CheckResult(m), kChkReceived);
    });
}

TEST(AckCode, RecoverableCodesKeepTheirSignAndAllOthersAreNegated) {
    struct Case {
        int code;
        std::int16_t ack;
    };
    const Case cases[] = {{2, 2},       {14, 14},     {22, 22},   {26, 26},   {1104, 1104}, {1105, 1105},
                          {1108, 1108}, {1111, 1111}, {4011, 4011}, {3, -3},  {7, -7},      {-2, 2},
                          {1106, -1106}, {0, -1},     {-1, -1},   {100000, -32767}};
    for (const Case c : cases) EXPECT_EQ(ToAckCode(c.code), c.ack) << c.code;
}

}  // namespace
