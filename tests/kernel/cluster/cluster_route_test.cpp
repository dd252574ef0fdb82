// The gateway's routing of cluster packets over a fake link: requests to the
// node the round robin chooses, data blocks after them by the switch
// information, refusals, and checks asked of every node or of the one named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/cluster/cluster_fake_link.h"
#include "kernel/link/host_packet.h"
#include "kernel/link/link_proto.h"
#include "kernel/link/pkt_order.h"
#include "node/segments.h"

namespace {

using namespace clustest;

constexpr int kSenderLine = 3;

class ClusRoute : public kerneltest::NodeTest {
protected:
    ClusRoute() : NodeTest(GatewayConfig()) {}
};

FakeLink& StartGateway() {
    FakeLink& link = InstallFakeLink();
    link.lines = {{"UP", 1}, {"SND", kSenderLine}};
    EXPECT_EQ(ClusMsgCtl_Init(), 0);
    return link;
}

void Receive(std::vector<std::uint8_t> packet) { zor_clus_ongetmsg(kSenderLine, packet); }

// Where each handed-on packet went: "me:" or "route:" with its dest.
std::vector<std::string> Deliveries(const FakeLink& link) {
    std::vector<std::string> out;
    for (const Sent& s : link.toMe) out.push_back(std::string("me:") + s.head().dest);
    for (const Sent& s : link.routed) out.push_back(std::string("route:") + s.head().dest);
    return out;
}

TEST_F(ClusRoute, RequestsGoToTheChosenNodeAndTheirBlocksFollow) {
    InNode([] {
        FakeLink& link = StartGateway();
        Receive(ClusBlock("SND", "CL", "CQ", 0, 5, 1));
        ASSERT_EQ(link.toMe.size(), 1u);
        const UD_HEAD head = link.toMe[0].head();
        EXPECT_STREQ(head.dest, "N0");
        EXPECT_STREQ(head.ClusName, "CL");
        EXPECT_STREQ(head.GateName, "N0");
        EXPECT_EQ(head.DisptributeFlag, 1);
        Receive(ClusBlock("SND", "CL", "CQ", 1, 5, 1));
        EXPECT_EQ(Deliveries(link), (std::vector<std::string>{"me:N0", "me:N0"}));

        link.toMe.clear();
        Receive(ClusBlock("SND", "CL", "CQ", 0, 5, 2));   // the round robin's second choice
        Receive(ClusBlock("SND", "CL", "CQ", 1, 5, 2));
        // A block of the earlier request carries no RealRcv and no longer
        // matches the switch information: dropped.
        Receive(ClusBlock("SND", "CL", "CQ", 1, 5, 1));
        EXPECT_EQ(Deliveries(link), (std::vector<std::string>{"route:UP", "route:UP"}));
        EXPECT_EQ(link.routed[0].head().ClusName, std::string("CL"));

        // A block that names its receiver goes there.
        std::vector<std::uint8_t> named = ClusBlock("SND", "CL", "CQ", 1, 5, 1);
        UD_HEAD h = HeadOf(named);
        PutName(h.RealRcv, "N0");
        PutHead(named, h);
        Receive(named);
        EXPECT_EQ(link.toMe.size(), 1u);
        EXPECT_TRUE(link.refusals.empty());
    });
}

TEST_F(ClusRoute, RequestWithNoNodeAvailableIsRefusedWith4011) {
    InNode([] {
        FakeLink& link = StartGateway();
        link.lines.erase("UP");
        ASSERT_EQ(ClusMsgCtl_OnDispatchPause("CL", "CQ", "N0", kDispatchPause), 0);
        Receive(ClusBlock("SND", "CL", "CQ", 0, 5, 1));
        EXPECT_EQ(link.refusals, std::vector<int>{kErrNoClusDest});
        EXPECT_TRUE(Deliveries(link).empty());
        // Its data block finds no switch information.
        Receive(ClusBlock("SND", "CL", "CQ", 1, 5, 1));
        EXPECT_TRUE(Deliveries(link).empty());
    });
}

void ReceiveCheck(std::vector<std::uint8_t> packet) { zor_clus_ongetcheck(kSenderLine, packet); }

TEST_F(ClusRoute, CheckWithoutEntriesIsAnsweredAtOnce) {
    InNode([] {
        FakeLink& link = StartGateway();
        ReceiveCheck(ClusCheck("SND", "CL", "CQ", 1, 0));
        ASSERT_EQ(link.returned.size(), 1u);
        EXPECT_EQ(link.returned[0].line, kSenderLine);
        EXPECT_TRUE(link.sent.empty());
        EXPECT_EQ(ClusCheckersOnList(0), 0);
    });
}

TEST_F(ClusRoute, CheckNamingItsReceiverGoesThereWithEntriesUnknown) {
    InNode([] {
        FakeLink& link = StartGateway();
        std::vector<std::uint8_t> check = ClusCheck("SND", "CL", "CQ", 1, 2);
        UD_HEAD h = HeadOf(check);
        PutName(h.RealRcv, "UP");
        PutHead(check, h);
        ReceiveCheck(check);
        ASSERT_EQ(link.routed.size(), 1u);
        const Sent& out = link.routed[0];
        EXPECT_STREQ(out.head().dest, "UP");
        EXPECT_EQ(out.head().DisptributeFlag, 1);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(HostRecordAt<MSG_CHECK>(out.packet, kCheckEntriesOffset + k * kCheckEntrySize).Result,
                      kChkUnknown);
        EXPECT_EQ(ClusCheckersOnList(0), 0);
    });
}

TEST_F(ClusRoute, CheckWithoutReceiverIsAskedOfEveryNode) {
    InNode([] {
        FakeLink& link = StartGateway();
        std::vector<std::uint8_t> check = ClusCheck("SND", "CL", "CQ", 1);
        UD_HEAD h = HeadOf(check);
        h.ClusterFlag = 0;   // found to be a cluster by its dest
        PutHead(check, h);
        ReceiveCheck(check);
        EXPECT_EQ(ClusCheckersOnList(0), 1);
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_STREQ(link.sent[0].head().dest, "UP");
        EXPECT_EQ(link.sent[0].head().ClusterFlag, 1);
    });
}

}  // namespace
