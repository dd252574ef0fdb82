// The header words and sizes of a node's segments, computed from its
// configuration, against values worked out by hand.
#include <gtest/gtest.h>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/env.h"
#include "node/log.h"
#include "support/node_fixture.h"
#include "zor/zor_sizes.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

class Sizes : public testing::Test {
protected:
    void SetUp() override { SetLogPrgId(kPrgStart); }
    void TearDown() override { FreeConfigRecords(); }

    // Loads the configuration; the result of GetConfigFile.
    int Load(const std::string& config) {
        WriteFile(node_.root() + "/conf/KeshUser.Conf", config);
        EXPECT_EQ(CheckEnv(), 0);
        return GetConfigFile();
    }

    // Loads the configuration and builds the headers; the result of BuildShmHeads.
    int Build(const std::string& config) {
        WriteFile(node_.root() + "/conf/KeshUser.Conf", config);
        EXPECT_EQ(CheckEnv(), 0);
        if (GetConfigFile() != 0 || CfgSystem() == nullptr) {
            ADD_FAILURE() << "configuration refused:\n" << node_.SysLogText();
            return -2;
        }
        sys_ = *CfgSystem();
        return BuildShmHeads(&sys_, &heads_);
    }

    nodefix::NodeDir node_;
    System sys_{};
    NodeShmHeads heads_;
};

TEST_F(Sizes, SmallNodeMatchesTheHandCount) {
    ASSERT_EQ(Build(SmallConfig()), 0) << node_.SysLogText();
    const KrnlShmHead& k = heads_.Krnl;
    EXPECT_EQ(k.UpNodeNum, 1);
    EXPECT_EQ(k.DownNodeNum, 0);
    EXPECT_EQ(k.LineNum, 6);
    EXPECT_EQ(k.AdjNodeNum, 6);
    EXPECT_EQ(k.DefaultQueNum, 2);
    EXPECT_EQ(k.PrgTypeNum, 0);
    EXPECT_EQ(k.RouteNum, 0);
    EXPECT_EQ(k.ClusQueNum, 0);
    // 64 + 728 = 792; + 180 = 972 -> 976; + 6 x (268, 44, 16, 10000, 20, 10000).
    EXPECT_EQ(k.TotalLen, 123064);
    EXPECT_EQ(k.ClusterNum + k.ClusterQueNum + k.NodeOfClusQueNum + k.ClusNodeLineNum + k.MaxClusMsgNum +
                  k.MaxClusNodeNum,
              0);

    const ApiShmHead& a = heads_.Api;
    EXPECT_EQ(a.PrgTypeNum, 0);
    EXPECT_EQ(a.ProcessNum, 4);
    EXPECT_EQ(a.ZcliProcNum, 2);
    EXPECT_EQ(a.SendBufferNum, 10);
    EXPECT_EQ(a.RecvBufferNum, 10);
    EXPECT_EQ(a.TotalLen, 24520);  // 32 + 6 x 48 + 32 + 32 + 20 x 1036 + 6 x 564 + 32
    EXPECT_EQ(a.StopFlag, 0);

    const MsgShmHead& m = heads_.Msg;
    const std::int32_t words[] = {m.SndQueNum,   m.RcvQueNum,     m.SndMsgDesNum, m.RcvMsgDesNum,
                                  m.SndUnitHeadNum, m.RcvUnitHeadNum, m.TransNum, m.RcvHistoryNum,
                                  m.SndMsgNum,   m.SndSysNum,     m.SndRoutedNum, m.PriorityNum,
                                  m.DataUnitNum, m.RcvMsgNum,     m.TotalLen,     m.PubQueNum,
                                  m.SubQueNum,   m.MaxTopicNum,   m.MaxSubNum};
    // QueSysQNum 10 of the queue and SysBuffNum 10 of the up node; its
    // RouteBuffNum 100.
    const std::int32_t expected[] = {1, 1, 10, 10, 20, 20, 6, 3, 1, 20, 100, 10, 0, 15, 32784, 0, 0, 0, 0};
    for (std::size_t w = 0; w < std::size(words); ++w) EXPECT_EQ(words[w], expected[w]) << "word " << w;

    EXPECT_EQ(heads_.Bqs.types, 16);  // every registration row and ten more
    EXPECT_EQ(heads_.Bqs.msgs, 60);
    EXPECT_EQ(heads_.Bqs.units, 60);
    EXPECT_EQ(heads_.Bqs.recs, 14);
    EXPECT_EQ(heads_.BqsInsSize, 37416);  // 60 x 532, 60 x 56, 16 x 116, 14 x 20
}

TEST_F(Sizes, MissingEventQueueIsAdded) {
    ASSERT_EQ(Build(SmallConfig("SystemEvent = SndOver\n")), 0) << node_.SysLogText();
    EXPECT_EQ(heads_.Msg.RcvQueNum, 2);
    EXPECT_EQ(heads_.Msg.RcvMsgDesNum, 110);
    EXPECT_EQ(heads_.Msg.RcvUnitHeadNum, 1020);
}

TEST_F(Sizes, PublishSubscribeWithoutItsRecordTakesDefaults) {
    ASSERT_EQ(Build(SmallConfig("PubSubFlag = 1\n")), 0) << node_.SysLogText();
    const MsgShmHead& m = heads_.Msg;
    EXPECT_EQ(m.PubQueNum, 1);
    EXPECT_EQ(m.SubQueNum, 1);
    EXPECT_EQ(m.MaxTopicNum, 100);
    EXPECT_EQ(m.MaxSubNum, 100);
    EXPECT_EQ(m.RcvQueNum, 1 + 3);
    EXPECT_EQ(m.RcvMsgDesNum, 10 + 300);
    EXPECT_EQ(m.RcvUnitHeadNum, 20 + 300);
}

TEST_F(Sizes, PublishSubscribeQueuesAndRecordCount) {
    const std::string config = SmallConfig("PubSubFlag = 1\n") +
                               "[Pub_Sub]\nMaxTopicNum = 7\nSubCtrlQRecordNum = 9\nMaxSubNum = 11\n"
                               "[PubQueue]\n[PubQueueRecord]\nQuePubName = P1\nQueRecordNum = 3\nQueSpaceSize = 4\n"
                               "[SubQueue]\n[SubQueueRecord]\nQueSubName = S1\nQueRecordNum = 5\nQueSpaceSize = 6\n"
                               "[SubQueueRecord]\nQueSubName = S2\nQueRecordNum = 5\nQueSpaceSize = 6\n";
    ASSERT_EQ(Build(config), 0) << node_.SysLogText();
    const MsgShmHead& m = heads_.Msg;
    EXPECT_EQ(m.PubQueNum, 2);
    EXPECT_EQ(m.SubQueNum, 3);
    EXPECT_EQ(m.MaxTopicNum, 7);
    EXPECT_EQ(m.MaxSubNum, 11);
    EXPECT_EQ(m.RcvQueNum, 1 + 2 + 3 + 1);
    EXPECT_EQ(m.RcvMsgDesNum, 10 + (100 + 3) + (100 + 5 + 5) + 9);
    EXPECT_EQ(m.RcvUnitHeadNum, 20 + (100 + 4) + (100 + 6 + 6) + 9);
}

TEST_F(Sizes, BuffReceiveQueuesKeepTheirUnitsInTheSegment) {
    const std::string config = SmallConfig() + RecvQueue("RB", "QueSaveMode = Buff\nQueSpaceSize = 7\n");
    ASSERT_EQ(Build(config), 0) << node_.SysLogText();
    EXPECT_EQ(heads_.Msg.RcvUnitHeadNum, 20);
    EXPECT_EQ(heads_.Msg.DataUnitNum, 7);
}

TEST_F(Sizes, GateWayWithoutClusterQueuesIsOff) {
    ASSERT_EQ(Build(SmallConfig("GateWay = 1\n")), 0) << node_.SysLogText();
    EXPECT_EQ(sys_.GateWay, 0);
    EXPECT_EQ(heads_.Krnl.ClusterNum, 0);
    EXPECT_EQ(heads_.Krnl.MaxClusNodeNum, 0);
}

TEST_F(Sizes, GateWayCountsTheClusterTables) {
    const std::string config =
        SmallConfig("GateWay = 1\nMaxClusMsgNum = 5\nMaxClusNodeNum = 7\n") + "[DownNode]\n" + DownNode("DN") +
        "[ClusterQueue]\n[ClusterQueueRecord]\nClusterName = C1\nQueueName = Q1\nQueueLocate = UP\nWeight = 1\n"
        "[ClusterQueueRecord]\nClusterName = C1\nQueueName = Q1\nQueueLocate = DN\nWeight = 1\n";
    ASSERT_EQ(Build(config), 0) << node_.SysLogText();
    const KrnlShmHead& k = heads_.Krnl;
    EXPECT_EQ(sys_.GateWay, 1);
    EXPECT_EQ(k.ClusQueNum, 2);
    EXPECT_EQ(k.ClusterNum, 1);
    EXPECT_EQ(k.ClusterQueNum, 1);
    EXPECT_EQ(k.NodeOfClusQueNum, 2);
    EXPECT_EQ(k.ClusNodeLineNum, 3);
    EXPECT_EQ(k.MaxClusMsgNum, 5);
    EXPECT_EQ(k.MaxClusNodeNum, 7);
    EXPECT_EQ(k.TotalLen, ComputeKrnlShmSize(k));
}

TEST_F(Sizes, SegmentBeyondTwoGigabytesIsRefused) {
    ASSERT_EQ(Build(SmallConfig("RecvBufferNum = 3000000\n")), -1);
    EXPECT_NE(node_.SysLogText().find("the API segment would be larger than 2147483647 bytes"), std::string::npos)
        << node_.SysLogText();
}

// Counts that no segment could hold are refused when the configuration is
// loaded, before anything is sized.
TEST_F(Sizes, CountBeyondThirtyOneBitsIsRefused) {
    ASSERT_EQ(Load(SmallConfig("NetSndQueNum = 100000\nRcvHistoryMsgNum = 100000\n")), -1);
    EXPECT_NE(node_.SysLogText().find("RcvHistoryMsgNum x NetSndQueNum is 10000000000"), std::string::npos)
        << node_.SysLogText();
}

TEST_F(Sizes, NegativeCountIsRefused) {
    const std::string config = SmallSystem() + "[SelfNode]\nLocalNodeName = N0\n[RecvQueue]\n" +
                               RecvQueue("RQ", "QueRecordNum = -5\n");
    ASSERT_EQ(Load(config), -1);
    EXPECT_NE(node_.SysLogText().find("RecvQueueRecord 0: QueRecordNum is -5"), std::string::npos)
        << node_.SysLogText();
}

}  // namespace
}  // namespace zortest
