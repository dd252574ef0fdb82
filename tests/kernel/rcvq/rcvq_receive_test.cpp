// Messages from a neighbour node, stored block by block: their units, the
// bounds a peer's lengths must keep, event messages, the lookup by id and
// the end of a reception.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <iterator>
#include <string_view>
#include <string>
#include <vector>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/records/rcvhist_records.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "kernel/records/report_records.h"
#include "node/bufchain.h"
#include "node/segments.h"
#include "node/queuefile.h"

namespace kerneltest {
namespace {

// Plays the part of a neighbour node that sends messages in blocks. RemoteInfo builds the header,
// and BeginRcving takes a descriptor and all units the stated length needs. WriteMsgData then
// appends data behind the 308 bytes of header, and EndRcving makes the message ready or drops it.
// BeginRcvingWithData joins the first two steps for data that comes with the request. GetFirst
// reads a message back through the normal get, so the tests can compare bytes as well as free
// counts.
MsgDes& RcvDes(int r, int i) { return View().Msg.RcvMsgDes[View().Msg.RcvQTbl[r].MsgDesPtr + i]; }

// LogFlag has to agree with the queue, 1 for Disk and 0 for Buff, or BeginRcving refuses the
// message. MsgLen decides how many units are taken, so the tests may state a length that differs
// from what they send.
ZORMSG_INFO RemoteInfo(int r, int msgLen, char type = BUF_MSG) {
    ZORMSG_INFO info = MakeInfo(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, "remote", type);
    std::strcpy(info.SrcNode, "UP");
    info.LogFlag = r == kRcvDiskIdx ? 1 : 0;
    info.MsgLen = msgLen;
    return info;
}

std::string Bytes(size_t n, char seed) {
    std::string text(n, '\0');
    // The pattern repeats every 23 bytes, which does not divide the unit size. Neighbouring units
    // start 12 letters apart (1024 % 23 = 12), so swapped or shifted units show up in a
    // comparison.
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// Gets the first ready message and ends the get; its data.
std::string GetFirst(int r) {
    APP_QUE get = MakeGet(r == kRcvDiskIdx ? kRcvDisk : kRcvBuff, ZORMSG_INFO{}, 0);
    const int d = RcvMsgFromRcvQue(r, &get, nullptr, nullptr, nullptr, 0);
    // ASSERT macros only work in functions that return nothing. The failure is therefore recorded
    // with EXPECT, and empty data is returned before d is used as an index.
    EXPECT_GE(d, 0);
    if (d < 0) return {};
    // Ending the get moves the message from ready to handed out; ReadAnswerTaken then reads the
    // data and gives the message's units back to the queue.
    EXPECT_EQ(EndGetMsg(r, d, 0, &get, 0), 0);
    return ReadAnswerTaken(r, d, get);
}

using RcvqReceive = NodeTest;

TEST_F(RcvqReceive, BlocksFillTheUnitsInOrder) {
    InNode([] {
        for (int r : {kRcvBuffIdx, kRcvDiskIdx}) {
            const int units = FreeRcvUnits(r);
            const std::string data = Bytes(3000, 'A');
            ZORMSG_INFO info = RemoteInfo(r, 3000);
            // The 10 and 20 identify the sender's request and are checked below in MsgReqTime and
            // MsgReqId. The empty last argument means that no event data comes along.
            const int d = BeginRcving(r, 10, 20, &info, {});
            ASSERT_GE(d, 0);
            // ceil((3000 + 308) / 1024) = 4
            EXPECT_EQ(FreeRcvUnits(r), units - 4);
            const MsgDes& des = RcvDes(r, d);
            EXPECT_EQ(des.Status, kMsgReceiving);
            EXPECT_EQ(des.MsgReqTime, 10);
            EXPECT_EQ(des.MsgReqId, 20);
            EXPECT_STREQ(des.SrcNode, "UP");
            EXPECT_STREQ(des.MsgName, "remote");
            // Writing starts behind the header, which already fills the first 308 bytes of the
            // first unit.
            EXPECT_EQ(des.Rcv.WriteOffset, 308);
            // Pieces that end inside a unit, at its end, and across units.
            const size_t cuts[] = {0, 500, 716, 1740, 3000};
            // With the header added, the pieces end at 808, at 1024 and 2048, which are unit ends,
            // and at 3308. The last piece runs from the third unit into the fourth.
            for (size_t k = 0; k + 1 < std::size(cuts); ++k)
                ASSERT_EQ(WriteMsgData(r, d, std::string_view(data).substr(cuts[k], cuts[k + 1] - cuts[k])), 0) << k;
            ASSERT_EQ(EndRcving(r, d, -1, kEndReady, 0), 0);
            EXPECT_EQ(GetFirst(r), data);
            // All four units must be back before the loop turns to the other queue, and afterwards
            // nothing is left taken.
            EXPECT_EQ(FreeRcvUnits(r), units);
        }
    });
}

// A Disk queue's units lie side by side in its file unless earlier gets
// scattered them: a block that spans units which do not follow each other
// in the file still lands whole, each piece in its own unit.
TEST_F(RcvqReceive, BlocksLandWholeInUnitsScatteredByEarlierGets) {
    InNode([] {
        const int r = kRcvDiskIdx;
        // The units the message took, in its order.
        std::vector<int> taken;
        // The cuts are the end positions of the blocks: {1200, 3000} sends 1200 bytes and then
        // 1800. Unit numbers are read while the message is still being received, as its units are
        // released once it is read.
        const auto receive = [&](const std::string& data, std::initializer_list<size_t> cuts) {
            ZORMSG_INFO info = RemoteInfo(r, static_cast<int>(data.size()));
            const int d = BeginRcving(r, 10, 20, &info, {});
            ASSERT_GE(d, 0);
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(r, q));
            ASSERT_TRUE(MsgUnitList(q, q.des[d], taken));
            size_t from = 0;
            for (const size_t to : cuts) {
                ASSERT_EQ(WriteMsgData(r, d, std::string_view(data).substr(from, to - from)), 0) << to;
                from = to;
            }
            ASSERT_EQ(EndRcving(r, d, -1, kEndReady, 0), 0);
        };
        // With the header, a takes 908 bytes and b 1008, so one unit each, while big takes four
        // units.
        const std::string a = Bytes(600, 'a'), b = Bytes(700, 'b'), big = Bytes(3000, 'C');
        receive(a, {600});
        receive(b, {700});
        ASSERT_EQ(GetFirst(r), a);  // its unit comes back first, ahead of those behind b's
        // The first block ends at 1508, inside the second unit, and the second block covers the
        // rest of that unit and two more. Both blocks therefore cross from one unit to another.
        receive(big, {1200, 3000});
        ASSERT_EQ(taken.size(), 4u);
        // Guards the setup: if units were handed out in another order, the message could lie in
        // one run, and the comparison below would pass without covering the scattered case.
        EXPECT_FALSE(taken[1] == taken[0] + 1 && taken[2] == taken[1] + 1 && taken[3] == taken[2] + 1)
            << "the units lie side by side: the case is not made";
        EXPECT_EQ(GetFirst(r), b);
        EXPECT_EQ(GetFirst(r), big);
    });
}

// The request block's data goes in with the new message's units, each unit
// stored once, whole and with its head: the message reads back exactly
// whether the block holds all of it or only its start, whether it ends at a
// unit's end or inside one, and when its units lie apart in the file.
TEST_F(RcvqReceive, RequestBlockDataStoredWithTheUnitsReadsBackExactly) {
    InNode([] {
        // 716 bytes fill the first unit exactly (716 + 308 = 1024), 717 put a single byte into a
        // second unit, and 1740 fill two units. The size 0 leaves a unit that holds only the
        // header.
        const struct {
            size_t size;
            size_t inBlock;  // the rest comes in a later block
            bool scattered;
        } cases[] = {{0, 0, false},       {1, 1, false},       {716, 716, false}, {717, 717, false},
                     {1740, 1740, false}, {3000, 3000, false}, {3000, 1200, false}, {3000, 3000, true}};
        const auto receive = [](int r, const std::string& data, size_t inBlock) {
            ZORMSG_INFO info = RemoteInfo(r, static_cast<int>(data.size()));
            const int d = BeginRcvingWithData(r, 10, 20, &info, std::span(data.data(), inBlock));
            EXPECT_GE(d, 0);
            if (d < 0) return d;
            if (inBlock < data.size()) {
                // Only the case with 1200 of 3000 bytes in the block comes here; the other 1800
                // bytes follow as a normal block, starting inside the second unit.
                EXPECT_EQ(WriteMsgData(r, d, std::string_view(data).substr(inBlock)), 0);
            }
            return d;
        };
        for (const int r : {kRcvBuffIdx, kRcvDiskIdx}) {
            const int units = FreeRcvUnits(r);
            for (const auto& c : cases) {
                SCOPED_TRACE(::testing::Message() << "queue " << r << ", " << c.size << " bytes, " << c.inBlock
                                                  << " in the block" << (c.scattered ? ", scattered" : ""));
                const std::string a = Bytes(600, 'a'), b = Bytes(700, 'b');
                if (c.scattered) {
                    // a's unit comes back first, ahead of those behind b's.
                    for (const std::string* m : {&a, &b})
                        ASSERT_EQ(EndRcving(r, receive(r, *m, m->size()), -1, kEndReady, 0), 0);
                    // Reading a frees its unit while b keeps the one behind it, so the next
                    // message starts in the gap and has to continue beyond b.
                    ASSERT_EQ(GetFirst(r), a);
                }
                const std::string data = Bytes(c.size, 'A');
                const int d = receive(r, data, c.inBlock);
                ASSERT_GE(d, 0);
                RcvQueue q;
                ASSERT_TRUE(GetRcvQueue(r, q));
                std::vector<int> taken;
                ASSERT_TRUE(MsgUnitList(q, q.des[d], taken));
                if (c.scattered && q.disk) {
                    EXPECT_NE(taken[1], taken[0] + 1) << "the units lie side by side: the case is not made";
                }
                for (const int u : taken) {
                    // A Buff queue has no data file, so there is nothing on disk to compare.
                    if (!q.disk) break;
                    DataFileUnitHead head{};
                    // In the file, a unit's links and length lie behind its data, hence the
                    // kUnitDataSize added to the start of record u. They must equal the heads in
                    // memory, since the file is the only other copy of the chain.
                    ASSERT_EQ(ReadAt(QueDataFd(QueSide::Rcv, r), &head, sizeof head,
                                     static_cast<int64_t>(u) * kDataUnitSize + kUnitDataSize), 0);
                    EXPECT_EQ(head.Prev, q.heads[u].Prev) << u;
                    EXPECT_EQ(head.Next, q.heads[u].Next) << u;
                    EXPECT_EQ(head.Len, q.heads[u].Len) << u;
                }
                ASSERT_EQ(EndRcving(r, d, -1, kEndReady, 0), 0);
                // b was made ready before the tested message, so it has to be taken first for
                // GetFirst to return the right one.
                if (c.scattered) {
                    EXPECT_EQ(GetFirst(r), b);
                }
                EXPECT_EQ(GetFirst(r), data);
                // The count was taken before the loop, so every case has to give back all it used,
                // or the next case fails as well.
                EXPECT_EQ(FreeRcvUnits(r), units);
            }
        }
    });
}

TEST_F(RcvqReceive, PeerLengthsAreBounded) {
    InNode([] {
        const int des = FreeRcvDes(kRcvBuffIdx), units = FreeRcvUnits(kRcvBuffIdx);
        // Adding the header to INT32_MAX would exceed a 32-bit int, and a negative length would
        // ask for no units at all. Both have to be refused before anything is taken, as the two
        // counts below check.
        for (int32_t bad : {-1, -3000, INT32_MAX}) {
            ZORMSG_INFO info = RemoteInfo(kRcvBuffIdx, bad);
            EXPECT_LT(BeginRcving(kRcvBuffIdx, 1, 1, &info, {}), 0) << bad;
        }
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), des);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), units);
        // A request block with more than the message's units hold takes nothing.
        for (const int r : {kRcvBuffIdx, kRcvDiskIdx}) {
            // 100 + 308 bytes need one unit, which has room for 716 bytes of data. A block of 717
            // is one byte too long and is answered -2.
            ZORMSG_INFO small = RemoteInfo(r, 100);
            const int before[] = {FreeRcvDes(r), FreeRcvUnits(r)};
            EXPECT_EQ(BeginRcvingWithData(r, 1, 1, &small, Bytes(717, 'x')), -2) << r;
            EXPECT_EQ(FreeRcvDes(r), before[0]) << r;
            EXPECT_EQ(FreeRcvUnits(r), before[1]) << r;
        }

        // One unit: 716 bytes of room and not one more.
        ZORMSG_INFO info = RemoteInfo(kRcvBuffIdx, 100);
        // The stated length is 100, yet the writes below go up to 716: the limit is the room in
        // the units taken, not the length in the header.
        const int d = BeginRcving(kRcvBuffIdx, 1, 1, &info, {});
        ASSERT_GE(d, 0);
        EXPECT_EQ(WriteMsgData(kRcvBuffIdx, d, Bytes(717, 'x')), -2);
        // A refused block must not move the write position, or the full 716 bytes would not fit
        // afterwards.
        EXPECT_EQ(RcvDes(kRcvBuffIdx, d).Rcv.WriteOffset, 308);
        EXPECT_EQ(WriteMsgData(kRcvBuffIdx, d, Bytes(716, 'x')), 0);
        // The offset now stands at 1024, the end of the only unit, so even one byte is refused.
        EXPECT_EQ(WriteMsgData(kRcvBuffIdx, d, Bytes(1, 'y')), -2);
        // The queue's free units were not touched.
        for (int u = View().Msg.RcvQTbl[kRcvBuffIdx].FreeDataUnitsLinkHandle.Head; u >= 0;
             u = View().Msg.DataUnitTbl[View().Msg.RcvQTbl[kRcvBuffIdx].DataUnitPtr + u].Prev) {
            // The free units are walked through Prev, by indexes within the queue. They have not
            // been used yet in this body, so any length or leading byte other than zero would come
            // from a write past the message's own unit.
            const DataUnit& unit = View().Msg.DataUnitTbl[View().Msg.RcvQTbl[kRcvBuffIdx].DataUnitPtr + u];
            EXPECT_EQ(unit.Len, 0);
            EXPECT_EQ(unit.data[0], 0);
        }
        ASSERT_EQ(EndRcving(kRcvBuffIdx, d, -1, kEndReady, 0), 0);
        // What is read back is what was written, 716 bytes, and not the 100 from the header.
        EXPECT_EQ(GetFirst(kRcvBuffIdx), Bytes(716, 'x'));
    });
}

TEST_F(RcvqReceive, ShortOfUnitsOrWrongSaveModeIsRefused) {
    InNode([] {
        // Leave three free units in the queue.
        ZORMSG_INFO filler = RemoteInfo(kRcvBuffIdx, 7 * 1024 - 308);
        ASSERT_GE(BeginRcving(kRcvBuffIdx, 1, 1, &filler, {}), 0);
        ASSERT_EQ(FreeRcvUnits(kRcvBuffIdx), 3);
        ZORMSG_INFO info = RemoteInfo(kRcvBuffIdx, 3000);
        const int des = FreeRcvDes(kRcvBuffIdx);
        EXPECT_EQ(BeginRcving(kRcvBuffIdx, 1, 2, &info, {}), -2);
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), des);
        EXPECT_EQ(FreeRcvUnits(kRcvBuffIdx), 3);

        ZORMSG_INFO disk = RemoteInfo(kRcvBuffIdx, 10);
        // A message marked for saving does not fit a Buff queue. Its 10 bytes would need just one
        // of the three free units, so the -3 comes from the save mode alone.
        disk.LogFlag = 1;
        EXPECT_EQ(BeginRcving(kRcvBuffIdx, 1, 3, &disk, {}), -3);
    });
}

TEST_F(RcvqReceive, EventCountersFollowTheEventType) {
    InNode([] {
        std::vector<char> event(kEventInfoSize, 0);
        const uint32_t style = EventStyle::Conn;
        std::memcpy(event.data(), &style, sizeof style);
        std::memcpy(event.data() + kEventFlagOffset, "1001", 4);
        ZORMSG_INFO info = RemoteInfo(kRcvDiskIdx, static_cast<int>(event.size()), EVENT_MSG);
        // The event data is passed here so that the type is known before any block arrives. It is
        // only looked at: the bytes still have to be written below, and they read back once.
        const int d = BeginRcving(kRcvDiskIdx, 1, 1, &info, event);
        ASSERT_GE(d, 0);
        EXPECT_EQ(RcvDes(kRcvDiskIdx, d).udtype, 11);
        EXPECT_EQ(RcvDes(kRcvDiskIdx, d).EventType, 1);
        // The counter already goes up when the reception begins, not when the message becomes
        // ready.
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvDiskIdx].NumOfNetEvent, 1);
        ASSERT_EQ(WriteMsgData(kRcvDiskIdx, d, event), 0);
        ASSERT_EQ(EndRcving(kRcvDiskIdx, d, -1, kEndReady, 0), 0);

        // A GET selecting another style leaves it; one selecting Conn takes it.
        std::vector<char> sel(kEventInfoSize, 0);
        const uint32_t other = EventStyle::SndTmOut;
        std::memcpy(sel.data(), &other, sizeof other);
        // Selection data in a get narrows it to events of the given style. The criteria are empty,
        // so only the style keeps this get from matching.
        APP_QUE miss = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0, 0, sel.data());
        EXPECT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &miss, nullptr, nullptr, nullptr, 0), kGetNothingMatched);
        std::memcpy(sel.data(), &style, sizeof style);
        APP_QUE hit = MakeGet(kRcvDisk, ZORMSG_INFO{}, 0, 0, sel.data());
        ASSERT_EQ(RcvMsgFromRcvQue(kRcvDiskIdx, &hit, nullptr, nullptr, nullptr, 0), d);
        ASSERT_EQ(EndGetMsg(kRcvDiskIdx, d, 0, &hit, 0), 0);
        // Ending the get lowers the counter, before the answer's data has been read.
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvDiskIdx].NumOfNetEvent, 0);
        EXPECT_EQ(ReadAnswer(hit), std::string(event.begin(), event.end()));
    });
}

TEST_F(RcvqReceive, EventSelectionTakesOnlyEventsButPlainGetTakesThemToo) {
    InNode([] {
        ZORMSG_INFO plain = MakeInfo(kRcvBuff, "plain");
        APP_QUE put = MakePut(plain, "data");
        ASSERT_EQ(SndMsgToRcvQue(kRcvBuffIdx, &put, &plain, nullptr, 0, 0), 0);
        std::vector<char> sel(kEventInfoSize, 0);
        APP_QUE events = MakeGet(kRcvBuff, ZORMSG_INFO{}, 0, 0, sel.data());
        // The selection data names no style here, yet it still restricts the get to events, so the
        // ready plain message does not count as a match.
        EXPECT_EQ(RcvMsgFromRcvQue(kRcvBuffIdx, &events, nullptr, nullptr, nullptr, 0), kGetNothingMatched);

        std::vector<char> event(kEventInfoSize, 0);
        std::memcpy(event.data() + kEventFlagOffset, "0221", 4);
        ZORMSG_INFO info = RemoteInfo(kRcvBuffIdx, static_cast<int>(event.size()), EVENT_MSG);
        const int e = BeginRcving(kRcvBuffIdx, 1, 1, &info, event);
        ASSERT_GE(e, 0);
        ASSERT_EQ(EndRcving(kRcvBuffIdx, e, -1, kEndReady, 0), 0);
        // The flags 0221 are counted as a message event, whereas the 1001 of the test above went
        // to the network events.
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvBuffIdx].NumOfMsgEvent, 1);
        // Dropping it unread takes its count back.
        ASSERT_EQ(EndRcving(kRcvBuffIdx, e, -1, kEndDrop, 0), 0);
        EXPECT_EQ(View().Msg.RcvQTbl[kRcvBuffIdx].NumOfMsgEvent, 0);
        EXPECT_EQ(GetFirst(kRcvBuffIdx), "data");
    });
}

TEST_F(RcvqReceive, FindRcvMsgByIdMatchesIdAndSourceNode) {
    InNode([] {
        const ZORMSG_ID none{};
        // An id of zeros is refused with -2, which keeps it apart from -1, the answer for an id
        // that no message being received has.
        EXPECT_EQ(FindRcvMsgById(kRcvBuffIdx, "UP", &none), -2);
        ZORMSG_INFO a = RemoteInfo(kRcvBuffIdx, 10), b = RemoteInfo(kRcvBuffIdx, 10);
        const int da = BeginRcving(kRcvBuffIdx, 1, 1, &a, {});
        const int db = BeginRcving(kRcvBuffIdx, 1, 2, &b, {});
        ASSERT_GE(da, 0);
        ASSERT_GE(db, 0);
        // Both headers are alike except for their ids. Looking up the later one first shows that
        // the search does not stop at the first message from the node.
        EXPECT_EQ(FindRcvMsgById(kRcvBuffIdx, "UP", &b.MsgId), db);
        EXPECT_EQ(FindRcvMsgById(kRcvBuffIdx, "UP", &a.MsgId), da);
        // The right id under another node's name finds nothing, so both parts have to match.
        EXPECT_EQ(FindRcvMsgById(kRcvBuffIdx, "OTHER", &a.MsgId), -1);
        // A ready message is no longer being received.
        ASSERT_EQ(EndRcving(kRcvBuffIdx, da, -1, kEndReady, 0), 0);
        EXPECT_EQ(FindRcvMsgById(kRcvBuffIdx, "UP", &a.MsgId), -1);
    });
}

int g_historyStatus = 0;
// Fails on purpose for kRcvFailed, so that one test can see both a history write that works and
// one that does not. The status is kept before the result is chosen.
int RecordEnd(int, const MsgDes*, int status) {
    g_historyStatus = status;
    return status == kRcvFailed ? -1 : 0;
}

TEST_F(RcvqReceive, EndOfReceptionIsRecordedInTheHistory) {
    InNode([] {
        RcvqHooks hooks;
        hooks.RgsMsgEnd = RecordEnd;
        SetRcvqHooks(hooks);
        ZORMSG_INFO a = RemoteInfo(kRcvBuffIdx, 10), b = RemoteInfo(kRcvBuffIdx, 10);
        const int da = BeginRcving(kRcvBuffIdx, 1, 1, &a, {});
        const int db = BeginRcving(kRcvBuffIdx, 1, 2, &b, {});
        // Ending with kEndReady reports kRcvReceived, while the drop below reports kRcvFailed and
        // so meets the failing write.
        EXPECT_EQ(EndRcving(kRcvBuffIdx, da, -1, kEndReady, 0), 0);
        EXPECT_EQ(g_historyStatus, kRcvReceived);
        // A failed history write fails the end, which still removes the message.
        const int des = FreeRcvDes(kRcvBuffIdx);
        EXPECT_EQ(EndRcving(kRcvBuffIdx, db, -1, kEndDrop, 0), -1);
        EXPECT_EQ(g_historyStatus, kRcvFailed);
        // The descriptor is free again although the call returned -1, so a caller must not end the
        // same reception a second time.
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), des + 1);
        SetRcvqHooks(RcvqHooks{});
    });
}

}  // namespace
}  // namespace kerneltest
