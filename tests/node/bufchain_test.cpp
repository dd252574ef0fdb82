// Send and receive buffer chains: the unit counts and lengths of the chain a
// message takes, the round trip through a pool (in one process and from one
// process to another over a real node), a pool short of units, and chains
// named by another process that are not chains of the pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "node/attach.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/layout.h"
#include "node/log.h"
#include "node/queuefile.h"
#include "node/segments.h"
#include "public/ipc.h"
#include "public/lists.h"
#include "support/node_fixture.h"

namespace {

ZORMSG_INFO Info(int length) {
    ZORMSG_INFO info{};
    std::memcpy(info.VersionId, "630", 4);
    std::strcpy(info.QueName, "QA");
    info.MsgLen = length;
    info.MsgId = {123456, 7, 89};
    return info;
}

ZORPS_INFO PsInfo() {
    ZORPS_INFO ps{};
    std::strcpy(ps.TopicName, "news/sport");
    ps.QueryTime = 42;
    ps.TxSlot = -1;
    return ps;
}

std::vector<char> Pattern(int length) {
    std::vector<char> data(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    return data;
}

// A pool of units on the heap, guarded by a real SEM set of a private node.
class BufPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogPrgId(kPrgStart);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(T_IPCInit_6(), 0);
        semSet_ = T_SemCreat_6(Env().IpcKeyPath.c_str(), kSemId, kSemMembers);
        ASSERT_GE(semSet_, 0);
        MakePool(8);
    }
    void TearDown() override { T_SemClose_6(semSet_); }

    void MakePool(int count) {
        units_.assign(static_cast<size_t>(count), DataUnit{});
        ASSERT_EQ(InitBufPool(units_.data(), &free_, count), 0);
        pool_ = BufPool{units_.data(), &free_, semSet_, kSemSndBuf, "SndBuf"};
    }

    int FreeCount() const { return LinkHeadGetNum(&free_); }

    // Every unit of the pool is free, zeroed.
    void ExpectAllFreeAndZero() {
        EXPECT_EQ(FreeCount(), static_cast<int>(units_.size()));
        for (const DataUnit& unit : units_) {
            EXPECT_EQ(unit.Len, 0);
            EXPECT_TRUE(std::all_of(std::begin(unit.data), std::end(unit.data), [](char c) { return c == 0; }));
        }
    }

    nodefix::NodeDir dir_;
    int semSet_ = -1;
    std::vector<DataUnit> units_;
    LinkHead free_{};
    BufPool pool_;
};

struct ChainCase {
    int length;
    bool ps;
    int units;
    int lastLen;
};

// 716 + 308 and 448 + 576 fill one unit exactly; one byte more takes a second.
const ChainCase kChainCases[] = {
    {716, false, 1, 1024}, {717, false, 2, 1}, {0, false, 1, 308},
    {448, true, 1, 1024},  {449, true, 2, 1},  {3000, false, 4, 236},
};

TEST_F(BufPoolTest, ChainsHoldTheHeadsThenTheDataAndRoundTrip) {
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << (c.ps ? " with ZORPS_INFO" : ""));
        const ZORMSG_INFO info = Info(c.length);
        const ZORPS_INFO ps = PsInfo();
        const std::vector<char> data = Pattern(c.length);
        BufChain chain;
        ASSERT_EQ(WriteChain(pool_, &info, c.ps ? &ps : nullptr, data.data(), c.length, chain), 0);
        EXPECT_EQ(chain.num, c.units);
        EXPECT_EQ(FreeCount(), static_cast<int>(units_.size()) - c.units);
        EXPECT_EQ(units_[chain.tail].Len, c.lastLen);
        const DataUnit& first = units_[chain.head];
        EXPECT_EQ(std::memcmp(first.data, &info, sizeof info), 0);
        if (c.ps) {
            EXPECT_EQ(std::memcmp(first.data + 308, &ps, sizeof ps), 0);
        }

        ZORMSG_INFO infoOut{};
        ZORPS_INFO psOut{};
        std::vector<char> out(static_cast<size_t>(c.units) * 1024);
        int length = -1;
        ASSERT_EQ(ReadChain(pool_, &infoOut, c.ps ? &psOut : nullptr, out, &length, chain), 0);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(std::memcmp(&infoOut, &info, sizeof info), 0);
        if (c.ps) {
            EXPECT_EQ(std::memcmp(&psOut, &ps, sizeof ps), 0);
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        ExpectAllFreeAndZero();
    }
}

TEST_F(BufPoolTest, NullDataTakesTheUnitsOfTheLengthWithZeros) {
    const ZORMSG_INFO info = Info(0);
    BufChain chain;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, nullptr, 1000, chain), 0);
    EXPECT_EQ(chain.num, 2);
    EXPECT_EQ(units_[chain.tail].Len, 1000 + 308 - 1024);
    EXPECT_EQ(ReleaseChain(pool_, chain), 0);
    ExpectAllFreeAndZero();
}

// A writer killed once it lets the pool's member go must have recorded its
// chain already: nobody can see the units gone from the free list before
// the record is made, as another writer waiting for the member shows.
TEST_F(BufPoolTest, TheChainIsRecordedBeforeAnotherWriterCanTakeThePool) {
    const ZORMSG_INFO info = Info(100);
    std::atomic<bool> otherIn{false};
    bool otherInAtRecord = true;
    std::int32_t recorded = kNoLink;
    std::thread other;
    BufChain chain;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, nullptr, 100, chain,
                         [&](std::int32_t head) {
                             recorded = head;
                             other = std::thread([&] {
                                 ASSERT_EQ(T_SemP_6(semSet_, kSemSndBuf), 0);
                                 otherIn = true;
                                 T_SemV_6(semSet_, kSemSndBuf);
                             });
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             otherInAtRecord = otherIn;
                         }),
              0);
    other.join();
    EXPECT_FALSE(otherInAtRecord);
    EXPECT_TRUE(otherIn);
    EXPECT_EQ(recorded, chain.head);
    EXPECT_EQ(ReleaseChain(pool_, chain), 0);
}

TEST_F(BufPoolTest, PoolShortOfUnitsRefusesAndKeepsItsFreeUnits) {
    MakePool(3);
    const ZORMSG_INFO info = Info(3000);
    const std::vector<char> data = Pattern(3000);
    BufChain chain;
    EXPECT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 3000, chain), -1);
    EXPECT_EQ(LastCode(), 2);
    EXPECT_EQ(FreeCount(), 3);
    EXPECT_NE(dir_.SysLogText().find("no free sndbuf!"), std::string::npos);
    // The units are still all there to take.
    EXPECT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 2000, chain), 0);
    EXPECT_EQ(chain.num, 3);
}

// A free list that ends before its count (a unit lost to a killed writer)
// cannot give the run: the write is refused as for a pool short of units,
// and no unit leaves the free list half linked.
TEST_F(BufPoolTest, AFreeListThatEndsBeforeItsCountRefusesAndKeepsItsUnits) {
    units_[3].Prev = kNoLink;  // the free list's link: 0 1 2 3, then nothing
    const std::vector<DataUnit> before = units_;
    const LinkHead freeBefore = free_;
    const ZORMSG_INFO info = Info(4000);
    const std::vector<char> data = Pattern(4000);
    BufChain chain;
    EXPECT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 4000, chain), -1);  // five units
    EXPECT_EQ(LastCode(), 2);
    EXPECT_NE(dir_.SysLogText().find("no free sndbuf!"), std::string::npos);
    EXPECT_EQ(std::memcmp(&free_, &freeBefore, sizeof free_), 0);
    EXPECT_EQ(std::memcmp(units_.data(), before.data(), sizeof(DataUnit) * units_.size()), 0);
    // The four units the list does reach still make a chain.
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 2000, chain), 0);
    EXPECT_EQ(chain.num, 3);
    EXPECT_EQ(ReleaseChain(pool_, chain), 0);
}

TEST_F(BufPoolTest, ReadRefusesABufferTooSmallAndLeavesTheChainToItsOwner) {
    const ZORMSG_INFO info = Info(717);
    const std::vector<char> data = Pattern(717);
    BufChain chain;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 717, chain), 0);
    ZORMSG_INFO out{};
    std::vector<char> small(716);
    int length = -1;
    EXPECT_EQ(ReadChain(pool_, &out, nullptr, small, &length, chain), -1);
    EXPECT_EQ(FreeCount(), 6);
    EXPECT_EQ(ReleaseChain(pool_, chain), 0);
    ExpectAllFreeAndZero();
}

// Chains another process could name: each is refused by the read and by the
// release, nothing is released, and nothing hangs.
TEST_F(BufPoolTest, CorruptChainsAreRefusedWithoutReleasingAnything) {
    const ZORMSG_INFO info = Info(2500);
    const std::vector<char> data = Pattern(2500);
    BufChain good;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, data.data(), 2500, good), 0);
    ASSERT_EQ(good.num, 3);
    const int second = units_[good.head].Next;
    const int freeBefore = FreeCount();
    const int someFree = free_.Head;

    struct Bad {
        const char* what;
        BufChain chain;
        std::function<void()> damage;
    };
    const std::vector<Bad> bad = {
        {"head outside the pool", {8, good.tail, 3}, {}},
        {"negative head", {-5, good.tail, 3}, {}},
        {"count too small", {good.head, good.tail, 2}, {}},
        {"count too large", {good.head, good.tail, 4}, {}},
        {"count beyond the pool", {good.head, good.tail, 1000}, {}},
        {"wrong tail", {good.head, second, 3}, {}},
        {"a free unit", {someFree, someFree, 1}, {}},
        {"cycle", good, [&] { units_[good.tail].Next = good.head; }},
        {"cycle back to the second unit", {good.head, good.tail, 3},
         [&] { units_[second].Next = good.head; }},
        {"link outside the pool", good, [&] { units_[second].Next = 77; }},
        {"length beyond a unit", good, [&] { units_[good.tail].Len = 5000; }},
        {"negative length", good, [&] { units_[good.tail].Len = -1; }},
        {"prev not pointing back", good, [&] { units_[good.tail].Prev = good.head; }},
    };
    std::vector<DataUnit> saved = units_;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        units_ = saved;
        if (b.damage) b.damage();
        ZORMSG_INFO out{};
        std::vector<char> buffer(8 * 1024);
        int length = -1;
        EXPECT_EQ(ReadChain(pool_, &out, nullptr, buffer, &length, b.chain), -1);
        EXPECT_EQ(ReleaseChain(pool_, b.chain), -1);
        EXPECT_EQ(FreeCount(), freeBefore);
    }
    units_ = saved;
    // Read lengths must also make a message: a short middle unit is refused
    // by the read (the release takes units of any length).
    units_[second].Len = 10;
    ZORMSG_INFO out{};
    std::vector<char> buffer(8 * 1024);
    int length = -1;
    EXPECT_EQ(ReadChain(pool_, &out, nullptr, buffer, &length, good), -1);
    EXPECT_EQ(FreeCount(), freeBefore);
    EXPECT_EQ(ReleaseChain(pool_, good), 0);
    ExpectAllFreeAndZero();
}

// With a pool of one unit, the released unit looks like a chain of one
// (no links, length 0): only its released mark tells it is not one.
TEST_F(BufPoolTest, ReleasingTwiceIsRefusedTheSecondTime) {
    MakePool(1);
    const ZORMSG_INFO info = Info(100);
    BufChain chain;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, nullptr, 100, chain), 0);
    EXPECT_EQ(ReleaseChain(pool_, chain), 0);
    EXPECT_EQ(ReleaseChain(pool_, chain), -1);
    ExpectAllFreeAndZero();
}

// The pool-level call that the kernel and the monitor use on a descriptor's
// unit list or a chain rebuilt from an answer.
TEST_F(BufPoolTest, ReleaseBufferEmptiesTheChainHead) {
    ResetIpcHandles();
    View().SemSet = semSet_;
    View().Api.SndBuf = units_.data();
    const ZORMSG_INFO info = Info(900);
    BufChain written;
    ASSERT_EQ(WriteChain(pool_, &info, nullptr, nullptr, 900, written), 0);

    MsgDes des;
    std::memset(&des, 0, sizeof des);
    LinkHeadInit(&des.UnitsLinkHandle, static_cast<int>(units_.size()), kDataUnitSize, kDataUnitLinkOffset);
    des.UnitsLinkHandle.Head = written.head;
    des.UnitsLinkHandle.Tail = written.tail;
    des.UnitsLinkHandle.Num = written.num;
    // A message of a Buff queue gives its chain back to the pool.
    ASSERT_EQ(FreeMsgUnits(&des, 0, -1, nullptr, nullptr, units_.data(), &free_), 0);
    EXPECT_EQ(des.UnitsLinkHandle.Head, kNoLink);
    EXPECT_EQ(des.UnitsLinkHandle.Num, 0);
    ExpectAllFreeAndZero();
    // An empty chain has nothing to give back.
    EXPECT_EQ(ReleaseBuffer(units_.data(), &des.UnitsLinkHandle, &free_), 0);
    ResetIpcHandles();
}

// --- across processes, on a node ---------------------------------------------

// A node whose SndBuf and RcvBuf pools are chained free, as the start command
// leaves them.
nodefix::NodeShape PoolNode(int sendBuffers) {
    nodefix::NodeShape shape = nodefix::NodeShape::Small();
    shape.api.SendBufferNum = sendBuffers;
    shape.api.RecvBufferNum = 4;
    return shape;
}

void ChainPools(nodefix::NodeObjects& objects) {
    ASSERT_EQ(MapApiShm(objects.api), 0);
    ApiShmView& api = View().Api;
    NullLinkInit(api.SndBuf, api.FreeSndBuf, api.Head->SendBufferNum, kDataUnitSize, kDataUnitLinkOffset);
    NullLinkInit(api.RcvBuf, api.FreeRcvBuf, api.Head->RecvBufferNum, kDataUnitSize, kDataUnitLinkOffset);
}

class BufChainNodeTest : public ::testing::Test {
protected:
    nodefix::NodeDir dir_;
};

TEST_F(BufChainNodeTest, OneProcessWritesAnotherReadsAndTheFreeCountComesBack) {
    nodefix::NodeHolder node(PoolNode(8), ChainPools);
    ASSERT_TRUE(node.ok());
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << (c.ps ? " with ZORPS_INFO" : ""));
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int writer = nodefix::RunChild([&] {
            SetLogPrgId(kPrgApplication);
            ASSERT_EQ(zoinit(kAttachApi), 0);
            const int before = LinkHeadGetNum(View().Api.FreeSndBuf);
            const ZORMSG_INFO info = Info(c.length);
            const ZORPS_INFO ps = PsInfo();
            const std::vector<char> data = Pattern(c.length);
            APP_QUE que{};
            ASSERT_EQ(WriteBuffer(kSndBufPool, &info, c.ps ? &ps : nullptr, data.data(), c.length, &que), 0);
            EXPECT_EQ(que.bufNum, c.units);
            EXPECT_EQ(LinkHeadGetNum(View().Api.FreeSndBuf), before - c.units);
            ASSERT_EQ(write(pipeFds[1], &que, sizeof que), static_cast<ssize_t>(sizeof que));
            zo_end();
        });
        ASSERT_EQ(writer, 0);
        APP_QUE que{};
        ASSERT_EQ(read(pipeFds[0], &que, sizeof que), static_cast<ssize_t>(sizeof que));
        close(pipeFds[0]);
        close(pipeFds[1]);

        const int reader = nodefix::RunChild([&] {
            SetLogPrgId(kPrgKernel);
            ASSERT_EQ(zoinit(kAttachReadWrite), 0);
            const ApiShmView& api = View().Api;
            EXPECT_EQ(LinkHeadGetNum(api.FreeSndBuf), api.Head->SendBufferNum - c.units);
            ZORMSG_INFO info{};
            ZORPS_INFO ps{};
            std::vector<char> out(static_cast<size_t>(que.bufNum) * 1024);
            int length = -1;
            ASSERT_EQ(ReadBuffer(kSndBufPool, &info, c.ps ? &ps : nullptr, out, &length, &que), 0);
            EXPECT_EQ(length, c.length);
            const std::vector<char> data = Pattern(c.length);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
            EXPECT_STREQ(info.QueName, "QA");
            if (c.ps) {
                EXPECT_STREQ(ps.TopicName, "news/sport");
            }
            EXPECT_EQ(LinkHeadGetNum(api.FreeSndBuf), api.Head->SendBufferNum);
            zo_end();
        });
        EXPECT_EQ(reader, 0);
    }
}

TEST_F(BufChainNodeTest, ShortPoolRefusesTheWriteAndAForeignBadChainIsRefused) {
    nodefix::NodeHolder node(PoolNode(3), ChainPools);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(nodefix::RunChild([&] {
                  SetLogPrgId(kPrgApplication);
                  ASSERT_EQ(zoinit(kAttachApi), 0);
                  const ZORMSG_INFO info = Info(3000);
                  const std::vector<char> data = Pattern(3000);
                  APP_QUE que{};
                  EXPECT_EQ(WriteBuffer(kSndBufPool, &info, nullptr, data.data(), 3000, &que), -1);
                  EXPECT_EQ(LinkHeadGetNum(View().Api.FreeSndBuf), 3);
                  zo_end();
              }),
              0);
    EXPECT_EQ(nodefix::RunChild([&] {
                  SetLogPrgId(kPrgKernel);
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0);
                  // A request naming units that are free, or outside the pool.
                  APP_QUE que{};
                  que.bufHead = 0;
                  que.bufTail = 0;
                  que.bufNum = 1;
                  ZORMSG_INFO info{};
                  std::vector<char> out(4096);
                  int length = -1;
                  EXPECT_EQ(ReadBuffer(kSndBufPool, &info, nullptr, out, &length, &que), -1);
                  que.bufHead = 3;
                  que.bufTail = 3;
                  EXPECT_EQ(ReadBuffer(kSndBufPool, &info, nullptr, out, &length, &que), -1);
                  LinkHead chain{};
                  LinkHeadInit(&chain, 3, kDataUnitSize, kDataUnitLinkOffset);
                  chain.Head = chain.Tail = 1;
                  chain.Num = 1;
                  EXPECT_EQ(ReleaseBuffer(View().Api.SndBuf, &chain, View().Api.FreeSndBuf), -1);
                  EXPECT_EQ(LinkHeadGetNum(View().Api.FreeSndBuf), 3);
                  zo_end();
              }),
              0);
}

}  // namespace
