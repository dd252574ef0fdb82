// The broker on a node zor starts: requests written by applications, copies
// in the subscription queues, answers, and a transactional publication.
#include "kernel/app_codes.h"
#include "node/log.h"
#include "psbroker/topic_tree.h"
#include "pubsub_node.h"

namespace pstest {
namespace {

using namespace std::chrono_literals;

using PubSubRoad = PubSubNode;

TEST_F(PubSubRoad, SubscribePublishUnsubscribeWithdraw) {
    ASSERT_GT(e2e::KernelSlotPid(kPrgPsBroker), 0);
    EXPECT_EQ(e2e::RunApp([](ZOR_ID& id) {
        ZORMSG_INFO sport{}, stock{};
        ASSERT_EQ(CallPs(id, {AQCMD_SUB, "news/sport*"}, &sport), kAnsSubOk);
        ASSERT_EQ(CallPs(id, {AQCMD_SUB, "st?ck", kSubQ2}, &stock), kAnsSubOk);
        EXPECT_EQ(CallPs(id, {AQCMD_SUB, "news"}), kAnsSubFail);

        ZORMSG_INFO pub{};
        ASSERT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "news/sportsday", .content = "race"}, &pub), kAnsPubOk);
        EXPECT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "news/*"}), kAnsPubFail);
        ZORMSG_INFO copy{};
        ASSERT_EQ(GetFrom(id, kSubQ, &copy), "race");
        EXPECT_TRUE(SameMsgId(copy.MsgId, pub.MsgId));
        EXPECT_TRUE(SameMsgId(copy.CorrMsgId, sport.MsgId));

        // Withdrawn before it was taken: only the second copy is left.
        ZORMSG_INFO first{};
        ASSERT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "stock", .content = "one"}, &first), kAnsPubOk);
        ASSERT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "stock", .content = "two"}), kAnsPubOk);
        ASSERT_EQ(CallPs(id, {.command = AQCMD_DELPUB, .topic = "stock", .corr = first.MsgId}), kAnsDelPubOk);
        EXPECT_EQ(GetFrom(id, kSubQ2), "two");
        EXPECT_EQ(GetFrom(id, kSubQ2), "(none)");

        ASSERT_EQ(CallPs(id, {AQCMD_DELSUB, "news/*", kSubQ, sport.MsgId}), kAnsDelSubOk);
        ASSERT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "news/sport"}), kAnsPubOk);
        EXPECT_EQ(GetFrom(id, kSubQ), "(none)");

        // Eleven requests waiting at once are all served.
        std::int32_t stamps[11];
        for (auto& stamp : stamps) stamp = SendPs(id, {AQCMD_DELSUB, "stock", kSubQ2, sport.MsgId});
        for (const auto stamp : stamps) EXPECT_EQ(AwaitPsAnswer(id, stamp, 30), kAnsDelSubOk);
    }), 0) << node_.SysLogText();
    StopNode();
}

TEST_F(PubSubRoad, TransactionalPublicationIsAnsweredByTheKernelOnly) {
    EXPECT_EQ(e2e::RunApp([](ZOR_ID& id) {
        ASSERT_EQ(CallPs(id, {AQCMD_SUB, "stock"}), kAnsSubOk);
        const std::int32_t stamp =
            SendPs(id, {.command = AQCMD_PUB, .topic = "stock", .inTransaction = true, .content = "tx"});
        ASSERT_EQ(AwaitPsAnswer(id, stamp, 30), kAnsPubOk);  // the kernel's
        EXPECT_EQ(GetFrom(id, kSubQ), "(none)");               // not before the commit
        ASSERT_EQ(Commit(id), kAnsCommitOk);
        EXPECT_EQ(GetFrom(id, kSubQ), "tx");
        // The broker served it without a second answer.
        EXPECT_EQ(AwaitPsAnswer(id, stamp, 1), -1);
    }), 0) << node_.SysLogText();
    StopNode();
}

}  // namespace
}  // namespace pstest
