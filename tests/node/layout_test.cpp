// The layout rule of the three segments: offsets against values worked out by
// hand, the padding of odd record sizes, and headers that must be refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "node/env.h"
#include "node/log.h"
#include "node/layout.h"
#include "node/segments.h"

namespace {

// A small node: 2 up nodes, 1 down node (8 lines), 3 program types, 2 routes.
KrnlShmHead SmallKrnl() {
    KrnlShmHead h{};
    h.UpNodeNum = 2;
    h.DownNodeNum = 1;
    h.LineNum = h.AdjNodeNum = 2 + 1 + 5;
    h.DefaultQueNum = 2 + 1 + 1;
    h.PrgTypeNum = 3;
    h.RouteNum = 2;
    return h;
}

// ProcessNum 2, ZcliProcNum 1, 4 send and 5 receive buffers.
ApiShmHead SmallApi() {
    ApiShmHead h{};
    h.PrgTypeNum = 3;
    h.ProcessNum = 2;
    h.ZcliProcNum = 1;
    h.SendBufferNum = 4;
    h.RecvBufferNum = 5;
    return h;
}

// One send queue, three receive-queue rows, no publish/subscribe.
MsgShmHead SmallMsg() {
    MsgShmHead h{};
    h.SndQueNum = 1;
    h.RcvQueNum = 3;
    h.SndMsgDesNum = 7;
    h.RcvMsgDesNum = 9;
    h.SndUnitHeadNum = 5;
    h.RcvUnitHeadNum = 3;
    h.TransNum = 3;
    h.RcvHistoryNum = 2;
    h.SndMsgNum = 3;
    h.SndSysNum = 11;
    h.SndRoutedNum = 5;
    h.PriorityNum = 10;
    h.DataUnitNum = 2;
    h.RcvMsgNum = 4;
    return h;
}

TEST(LayoutRule, KernelSegmentOffsetsByHand) {
    KrnlShmLayout l;
    ASSERT_TRUE(LayOutKrnlShm(SmallKrnl(), &l));
    EXPECT_EQ(l[KrnlTable::Ctrl], 64u);                // header 60, rounded
    EXPECT_EQ(l[KrnlTable::UpNode], 792u);             // 64 + 728
    EXPECT_EQ(l[KrnlTable::DownNode], 1152u);          // 792 + 2 x 180
    EXPECT_EQ(l[KrnlTable::SIP], 1248u);               // 1152 + 96
    EXPECT_EQ(l[KrnlTable::ANP], 3392u);               // 1248 + 8 x 268
    EXPECT_EQ(l[KrnlTable::LineRcvState], 3744u);      // 3392 + 8 x 44
    EXPECT_EQ(l[KrnlTable::LineRcvBuf], 3872u);        // 3744 + 8 x 16
    EXPECT_EQ(l[KrnlTable::LineSndState], 83872u);     // 3872 + 8 x 10000
    EXPECT_EQ(l[KrnlTable::LineSndBuf], 84032u);       // 83872 + 8 x 20
    EXPECT_EQ(l[KrnlTable::PrgMstTbl], 164032u);       // 84032 + 8 x 10000
    EXPECT_EQ(l[KrnlTable::ROUTETBL], 164264u);        // 164032 + 3 x 76 = 164260, rounded
    EXPECT_EQ(l[KrnlTable::ClusterQue], 164360u);      // 164264 + 2 x 46 = 164356, rounded
    // No cluster queues: every later table is empty and starts there too.
    EXPECT_EQ(l[KrnlTable::ClusNodeChecker], 164360u);
    EXPECT_EQ(l.Total, 164360u);
}

TEST(LayoutRule, KernelSegmentWithClusterTables) {
    KrnlShmHead h = SmallKrnl();
    h.ClusQueNum = 1;
    h.ClusterNum = 1;
    h.ClusterQueNum = 1;
    h.NodeOfClusQueNum = 2;
    h.ClusNodeLineNum = 4;
    h.MaxClusMsgNum = 3;
    h.MaxClusNodeNum = 5;
    KrnlShmLayout l;
    ASSERT_TRUE(LayOutKrnlShm(h, &l));
    EXPECT_EQ(l[KrnlTable::ClusterQue], 164360u);
    EXPECT_EQ(l[KrnlTable::cluster], 164456u);          // 164360 + 92 = 164452, rounded
    EXPECT_EQ(l[KrnlTable::cluster_que], 164496u);      // 164456 + 36 = 164492, rounded
    EXPECT_EQ(l[KrnlTable::NodeOfClusQue], 164560u);    // 164496 + 60 = 164556, rounded
    EXPECT_EQ(l[KrnlTable::ClusNodeLine], 164608u);     // 164560 + 2 x 24
    EXPECT_EQ(l[KrnlTable::ClusMsgChecker], 164720u);   // 164608 + 4 x 28 = 164720
    EXPECT_EQ(l[KrnlTable::ClusNodeChecker], 166280u);  // 164720 + 3 x 520
    EXPECT_EQ(l.Total, 166440u);                        // 166280 + 5 x 32, no final rounding
}

// One up node alone: the start command's and the size tool's example.
TEST(LayoutRule, EmptyTablesTakeNoBytes) {
    KrnlShmHead h{};
    h.UpNodeNum = 1;
    h.LineNum = h.AdjNodeNum = 6;
    KrnlShmLayout l;
    ASSERT_TRUE(LayOutKrnlShm(h, &l));
    EXPECT_EQ(l[KrnlTable::UpNode], 792u);
    EXPECT_EQ(l[KrnlTable::DownNode], 976u);  // 792 + 180 = 972, rounded
    EXPECT_EQ(l[KrnlTable::SIP], 976u);       // no down nodes: same offset
    EXPECT_EQ(l[KrnlTable::PrgMstTbl], 123064u);
    EXPECT_EQ(l[KrnlTable::ROUTETBL], 123064u);
    EXPECT_EQ(l.Total, 123064u);
}

TEST(LayoutRule, ApiSegmentOffsetsByHand) {
    ApiShmLayout l;
    ASSERT_TRUE(LayOutApiShm(SmallApi(), &l));
    EXPECT_EQ(l[ApiTable::PrgRunTbl], 32u);
    EXPECT_EQ(l[ApiTable::AllPrgRgs], 120u);     // 32 + 3 x 28 = 116, rounded
    EXPECT_EQ(l[ApiTable::FreeSndBuf], 264u);    // 120 + 3 x 48
    EXPECT_EQ(l[ApiTable::FreeRcvBuf], 296u);
    EXPECT_EQ(l[ApiTable::SndBuf], 328u);
    EXPECT_EQ(l[ApiTable::RcvBuf], 4472u);       // 328 + 4 x 1036
    EXPECT_EQ(l[ApiTable::ZorMsgGetor], 9656u);  // 4472 + 5 x 1036 = 9652, rounded
    EXPECT_EQ(l[ApiTable::FreeGetor], 11352u);   // 9656 + 3 x 564 = 11348, rounded
    EXPECT_EQ(l.Total, 11384u);
}

TEST(LayoutRule, MessageSegmentOffsetsByHand) {
    MsgShmLayout l;
    ASSERT_TRUE(LayOutMsgShm(SmallMsg(), 4, &l));
    EXPECT_EQ(l[MsgTable::SndPersist], 80u);        // header 76, rounded
    EXPECT_EQ(l[MsgTable::SndQ], 168u);             // 80 + 84 = 164, rounded
    EXPECT_EQ(l[MsgTable::RcvQ], 784u);             // 168 + 612 = 780, rounded
    EXPECT_EQ(l[MsgTable::DefaultQue], 3032u);      // 784 + 3 x 748 = 3028, rounded
    EXPECT_EQ(l[MsgTable::SndMsgDes], 3656u);       // 3032 + 4 x 156
    EXPECT_EQ(l[MsgTable::RcvMsgDes], 6680u);       // 3656 + 7 x 432
    EXPECT_EQ(l[MsgTable::SndFileUnitHead], 10568u);// 6680 + 9 x 432
    EXPECT_EQ(l[MsgTable::RcvFileUnitHead], 10632u);// 10568 + 5 x 12 = 10628, rounded
    EXPECT_EQ(l[MsgTable::TransInfo], 10672u);      // 10632 + 3 x 12 = 10668, rounded
    EXPECT_EQ(l[MsgTable::SndWin], 17528u);         // 10672 + 3 x 2284 = 17524, rounded
    EXPECT_EQ(l[MsgTable::RcvHistory], 17736u);     // 17528 + 208
    EXPECT_EQ(l[MsgTable::SndMsg], 18936u);         // 17736 + 2 x 600
    EXPECT_EQ(l[MsgTable::SndSys], 19344u);         // 18936 + 3 x 136
    EXPECT_EQ(l[MsgTable::SndRouted], 19568u);      // 19344 + 11 x 20 = 19564, rounded
    EXPECT_EQ(l[MsgTable::SendQueue], 19712u);      // 19568 + 5 x 28 = 19708, rounded
    EXPECT_EQ(l[MsgTable::RecvQueue], 19864u);      // 19712 + 148 = 19860, rounded
    EXPECT_EQ(l[MsgTable::Prior], 20056u);          // 19864 + 3 x 64
    EXPECT_EQ(l[MsgTable::PriorityDes], 20136u);    // 20056 + 10 x 8
    EXPECT_EQ(l[MsgTable::PriorityCtl], 21456u);    // 20136 + 10 x 132
    EXPECT_EQ(l[MsgTable::DataUnit], 22056u);       // 21456 + 10 x 60
    EXPECT_EQ(l[MsgTable::RcvMsg], 24128u);         // 22056 + 2 x 1036
    EXPECT_EQ(l[MsgTable::TopicNode], 24240u);      // 24128 + 4 x 28
    EXPECT_EQ(l[MsgTable::SubRecord], 24240u);      // no topics
    EXPECT_EQ(l[MsgTable::FreeTopicNode], 24240u);  // no subscriptions
    EXPECT_EQ(l[MsgTable::FreeSubRecord], 24272u);
    EXPECT_EQ(l[MsgTable::TopicHead], 24304u);
    EXPECT_EQ(l[MsgTable::ActiveSndWin], 24336u);
    EXPECT_EQ(l.Total, 24368u);
}

// Odd record sizes leave padding: each table starts on a multiple of 8.
TEST(LayoutRule, EveryTableStartsOnEight) {
    for (int routes = 0; routes < 9; ++routes) {
        KrnlShmHead h = SmallKrnl();
        h.RouteNum = routes;
        KrnlShmLayout l;
        ASSERT_TRUE(LayOutKrnlShm(h, &l));
        for (std::uint32_t offset : l.Offset) EXPECT_EQ(offset % 8, 0u) << routes << " routes";
        const std::uint32_t routesEnd = l[KrnlTable::ROUTETBL] + 46u * routes;
        EXPECT_GE(l[KrnlTable::ClusterQue], routesEnd);
        EXPECT_LT(l[KrnlTable::ClusterQue] - routesEnd, 8u);
    }
}

TEST(LayoutRule, RefusesHeadersThatCannotDescribeASegment) {
    struct Case {
        const char* what;
        void (*damage)(KrnlShmHead&);
    };
    const Case cases[] = {
        {"negative up nodes", [](KrnlShmHead& h) { h.UpNodeNum = -1; }},
        {"negative cluster words", [](KrnlShmHead& h) { h.MaxClusNodeNum = -5; }},
        {"line tables beyond 2 GB", [](KrnlShmHead& h) { h.LineNum = 120000; }},
        {"a count at the limit", [](KrnlShmHead& h) { h.MaxClusMsgNum = INT32_MAX; }},
    };
    for (const Case& c : cases) {
        KrnlShmHead h = SmallKrnl();
        c.damage(h);
        KrnlShmLayout l;
        EXPECT_FALSE(LayOutKrnlShm(h, &l)) << c.what;
    }
    ApiShmHead api = SmallApi();
    api.ZcliProcNum = -3;  // would shrink the sum of rows
    ApiShmLayout al;
    EXPECT_FALSE(LayOutApiShm(api, &al));
    MsgShmLayout ml;
    EXPECT_FALSE(LayOutMsgShm(SmallMsg(), -1, &ml));
}

// The maps point every table of a segment at its laid-out offset, and refuse
// a header whose length word disagrees with its counts.
class MapSegments : public ::testing::Test {
protected:
    void TearDown() override { ResetIpcHandles(); }

    // A zeroed, 8-aligned block of memory standing in for a mapped segment.
    static std::unique_ptr<std::uint64_t[]> Block(std::uint32_t bytes) {
        return std::make_unique<std::uint64_t[]>(bytes / 8 + 1);
    }
};

TEST_F(MapSegments, PointersFollowTheLayout) {
    KrnlShmHead kh = SmallKrnl();
    KrnlShmLayout kl;
    ASSERT_TRUE(LayOutKrnlShm(kh, &kl));
    kh.TotalLen = static_cast<std::int32_t>(kl.Total);
    auto krnl = Block(kl.Total);
    std::memcpy(krnl.get(), &kh, sizeof kh);
    auto* kbase = reinterpret_cast<std::byte*>(krnl.get());
    auto* ctrl = reinterpret_cast<KrnlCtrl*>(kbase + 64);
    ctrl->Sys.DebugMode = 0x1;
    ctrl->Sys.DebugLevel = 2;
    ASSERT_EQ(MapKrnlShm(krnl.get()), 0);
    const KrnlShmView& k = View().Krnl;
    EXPECT_EQ(reinterpret_cast<std::byte*>(k.Ctrl), kbase + 64);
    EXPECT_EQ(reinterpret_cast<std::byte*>(k.DownNode), kbase + 1152);
    EXPECT_EQ(k.LineSndBuf, kbase + 84032);
    EXPECT_EQ(reinterpret_cast<std::byte*>(k.ROUTETBL), kbase + 164264);
    EXPECT_EQ(k.ClusNodeChecker, kbase + 164360);
    EXPECT_EQ(DbgMode(), 0x1);  // the trace follows the node's settings
    EXPECT_EQ(DbgLevel(), 2);

    MsgShmHead mh = SmallMsg();
    MsgShmLayout ml;
    ASSERT_TRUE(LayOutMsgShm(mh, kh.DefaultQueNum, &ml));
    mh.TotalLen = static_cast<std::int32_t>(ml.Total);
    auto msg = Block(ml.Total);
    std::memcpy(msg.get(), &mh, sizeof mh);
    auto* mbase = reinterpret_cast<std::byte*>(msg.get());
    ASSERT_EQ(MapMsgShm(msg.get()), 0);
    const MsgShmView& m = View().Msg;
    EXPECT_EQ(reinterpret_cast<std::byte*>(m.SndQ), mbase + 168);
    EXPECT_EQ(reinterpret_cast<std::byte*>(m.RcvQTbl), mbase + 784);
    EXPECT_EQ(reinterpret_cast<std::byte*>(m.PriorityDesTbl), mbase + 20136);
    EXPECT_EQ(reinterpret_cast<std::byte*>(m.ActiveSndWin), mbase + 24336);

    ApiShmHead ah = SmallApi();
    ApiShmLayout al;
    ASSERT_TRUE(LayOutApiShm(ah, &al));
    ah.TotalLen = static_cast<std::int32_t>(al.Total);
    auto api = Block(al.Total);
    std::memcpy(api.get(), &ah, sizeof ah);
    auto* abase = reinterpret_cast<std::byte*>(api.get());
    ASSERT_EQ(MapApiShm(api.get()), 0);
    EXPECT_EQ(reinterpret_cast<std::byte*>(View().Api.RcvBuf), abase + 4472);
    EXPECT_EQ(reinterpret_cast<std::byte*>(View().Api.FreeGetor), abase + 11352);
}

TEST_F(MapSegments, RefusesALengthThatDisagrees) {
    KrnlShmHead kh = SmallKrnl();
    KrnlShmLayout kl;
    ASSERT_TRUE(LayOutKrnlShm(kh, &kl));
    auto krnl = Block(kl.Total);
    for (std::int32_t bad : {0, static_cast<std::int32_t>(kl.Total) - 8,
                             static_cast<std::int32_t>(kl.Total) + 8}) {
        kh.TotalLen = bad;
        std::memcpy(krnl.get(), &kh, sizeof kh);
        SetLastCode(0);
        EXPECT_EQ(MapKrnlShm(krnl.get()), -1) << bad;
        EXPECT_EQ(LastCode(), kErrBadSegment);
        EXPECT_EQ(View().Krnl.Head, nullptr);
    }
    // The message segment's default-queue table is counted in the kernel
    // header: without a mapped kernel segment it cannot be laid out.
    MsgShmHead mh = SmallMsg();
    auto msg = Block(32768);
    std::memcpy(msg.get(), &mh, sizeof mh);
    EXPECT_EQ(MapMsgShm(msg.get()), -1);
}

}  // namespace
