// The configured values as the broker's tasks use them.
#include <gtest/gtest.h>

#include <climits>

#include "broker_fixture.h"
#include "clibroker/broker_shm.h"
#include "clibroker/main_task.h"

namespace {

using clibrokertest::BrokerTest;

using BrokerValuesTest = BrokerTest;

TEST_F(BrokerValuesTest, StartUpAdjustments) {
    struct Case {
        // The first three are the configured values, the next three what the broker works with.
        // Kilobytes become bytes, a dead time under 120 is raised to 120 and a queue under 10 to
        // 10, negative values included.
        int blockKb, deadTime, queueNum;
        int blockBytes, usedDeadTime, backlog;
    } cases[] = {
        {8, 60, 3, 8192, 120, 10},
        {10, 600, 20, 10240, 600, 20},
        {1, 120, 10, 1024, 120, 10},
        {1, -5, -1, 1024, 120, 10},
    };
    // The listen port and the log size come from the node: 4000 gives the broker port 4001.
    const clibroker::NodeValues node{.listenPort = 4000, .logSize = 2048, .timeV = 0, .localNodeName = "N"};
    for (const Case& c : cases) {
        CliBrokerSystem sys{};
        sys.BlockSize = c.blockKb;
        sys.DeadTime = c.deadTime;
        sys.ListenQueueNum = c.queueNum;
        ASSERT_EQ(clibroker::AdjustBrokerSystem(sys, node), 0);
        EXPECT_EQ(sys.BlockSize, c.blockBytes);
        EXPECT_EQ(sys.DeadTime, c.usedDeadTime);
        EXPECT_EQ(clibroker::ListenBacklog(sys), c.backlog);
        EXPECT_EQ(sys.ListenPort, 4001);
        EXPECT_EQ(sys.LogSize, 2048);
    }
    // INT_MAX / 1024 is refused although its 2147482624 bytes still fit an int, with 1023 to
    // spare. INT_MAX itself would overflow when multiplied.
    for (int blockKb : {0, -1, INT_MAX / 1024, INT_MAX}) {
        CliBrokerSystem sys{};
        sys.BlockSize = blockKb;
        EXPECT_EQ(clibroker::AdjustBrokerSystem(sys, node), -1) << blockKb;
    }
}

TEST(BrokerShmLayout, PartsFollowEachOtherOnMultiplesOfEight) {
    // Three tasks, and 13 bytes for the last part, which takes 16 once it is aligned.
    const clibroker::BrokerShmLayout l = clibroker::LayOutBrokerShm(3, 13);
    EXPECT_EQ(l.exitCtrl, 0u);
    EXPECT_EQ(l.listenCtrl, 16u);
    EXPECT_EQ(l.taskHandles, 16u + 72u);
    EXPECT_EQ(l.socketLists, 88u + 16u);   // 12 bytes of handles, aligned
    EXPECT_EQ(l.clientLists, 104u + 24u);
    EXPECT_EQ(l.logArea, 128u + 40u);      // 36 bytes of list heads, aligned
    EXPECT_EQ(l.jmsConf % 8, 0u);
    EXPECT_EQ(l.total, l.jmsConf + 16u);
}

}  // namespace
