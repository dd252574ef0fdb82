// Subscribe, publish, unsubscribe and withdraw as the broker serves them,
// with the answers the requesters get.
#include <cstring>
#include <utility>
#include <vector>

#include "broker_test_util.h"
#include "kernel/app_codes.h"
#include "kernel/requests/requests_test_util.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "kernel/rcvq/pubsub_names.h"
#include "psbroker/broker_loop.h"
#include "psbroker/topic_reload.h"
#include "psbroker/topic_requests.h"
#include "kernel/rcvq/rcvq.h"

namespace brokertest {
namespace {

using kerneltest::ReadyCount;

TEST_F(BrokerTest, WildcardSubscriptionGetsCopiesUntilUnsubscribed) {
    InBroker([] {
        ZORMSG_INFO sub{};
        ASSERT_EQ(Serve({AQCMD_SUB, "news/sport*"}, &sub), kAnsSubOk);
        // One record per matching leaf, all named by the request's id.
        EXPECT_EQ(SubsWithId(sub.MsgId), 2);
        ZORMSG_INFO other{};
        ASSERT_EQ(Serve({AQCMD_SUB, "news/weather", kSubQ2}, &other), kAnsSubOk);

        ZORMSG_INFO pub{};
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "news/sport", .content = "goal"}, &pub), kAnsPubOk);
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "news/sportsday", .content = "race"}), kAnsPubOk);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 2);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ2)), 0);  // the sibling leaf got nothing

        ZORMSG_INFO copy{};
        EXPECT_EQ(TakeMsg(kSubQ, &copy), "goal");
        EXPECT_TRUE(SameMsgId(copy.MsgId, pub.MsgId));
        EXPECT_TRUE(SameMsgId(copy.CorrMsgId, sub.MsgId));

        ASSERT_EQ(Serve({AQCMD_DELSUB, "news/*", kSubQ, 0, sub.MsgId}), kAnsDelSubOk);
        EXPECT_EQ(SubsWithId(sub.MsgId), 0);
        EXPECT_EQ(SubsWithId(other.MsgId), 1);
        // The copy still waiting went with the subscription.
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 0);
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "news/sport"}), kAnsPubOk);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 0);
    });
}

TEST_F(BrokerTest, WithdrawalEndsOnlyThatPublicationsCopies) {
    InBroker([] {
        ASSERT_EQ(Serve({AQCMD_SUB, "stock"}), kAnsSubOk);
        ASSERT_EQ(Serve({AQCMD_SUB, "stock", kSubQ2}), kAnsSubOk);
        ZORMSG_INFO first{};
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "stock", .content = "first"}, &first), kAnsPubOk);
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "stock", .content = "second"}), kAnsPubOk);
        ASSERT_EQ(ReadyCount(SubRow(kSubQ)), 2);

        ASSERT_EQ(Serve({.command = AQCMD_DELPUB, .topic = "stock", .corr = first.MsgId}), kAnsDelPubOk);
        for (const char* queue : {kSubQ, kSubQ2}) {
            ZORMSG_INFO copy{};
            EXPECT_EQ(TakeMsg(queue, &copy), "second") << queue;
            EXPECT_EQ(ReadyCount(SubRow(queue)), 0) << queue;
        }
        EXPECT_EQ(Serve({.command = AQCMD_DELPUB, .topic = "stock/x", .corr = first.MsgId}), kAnsDelPubFail);
    });
}

TEST_F(BrokerTest, WrongTopicsAndQueuesAreRefused) {
    InBroker([&] {
        const struct {
            PsRequest request;
            std::int32_t answer;
        } cases[] = {
            {{AQCMD_SUB, "news"}, kAnsSubFail},              // not a leaf
            {{AQCMD_SUB, "nothing/here"}, kAnsSubFail},
            {{AQCMD_SUB, ""}, kAnsSubFail},
            {{AQCMD_SUB, "stock", "NOSUBQ"}, kAnsSubFail},   // no such subscription queue
            {{AQCMD_SUB, "*/sport"}, kAnsSubOk},             // the leaf "stock" has no children: no failure
            {{.command = AQCMD_PUB, .topic = "news/*"}, kAnsPubFail},
            {{.command = AQCMD_PUB, .topic = "news/spor"}, kAnsPubFail},
            {{.command = AQCMD_PUB, .topic = "news/sport/x"}, kAnsPubFail},
            {{.command = AQCMD_PUB, .topic = "stock"}, kAnsPubOk},
        };
        for (const auto& c : cases) EXPECT_EQ(Serve(c.request), c.answer) << c.request.topic;
        EXPECT_EQ(SubsInUse(), 1);
    });
    const std::string log = node_.SysLog();
    for (const char* line : {"Sub TopicString[news] is wrong", "Sub TopicString[nothing/here] is wrong",
                             "SubQ[NOSUBQ] is not defined", "TopicString[news/*] is wrong",
                             "TopicString[news/spor] is wrong"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

class SmallSubTable : public kerneltest::NodeTest {
protected:
    SmallSubTable() : NodeTest(PubSubConfig(2)) {}
};

TEST_F(SmallSubTable, SubscriptionFailingHalfWayLeavesNothing) {
    InNode([] {
        kerneltest::Register(0);
        ASSERT_EQ(ReLoadTopicTbl(static_cast<std::int32_t>(std::time(nullptr))), 0);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .persist = 1}), kAnsSubOk);
        // Three leaves match; the second record is the last free one.
        ZORMSG_INFO sub{};
        EXPECT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/*", .persist = 1}, &sub), kAnsSubFail);
        EXPECT_EQ(SubsWithId(sub.MsgId), 0);
        EXPECT_EQ(SubsInUse(), 1);
        // The file holds the one subscription left.
        const std::string file = FileBytes(SubFilePath());
        int inFile = 0;
        for (std::size_t at = 0; at + sizeof(SubRecord) <= file.size(); at += sizeof(SubRecord)) {
            SubRecord r{};
            std::memcpy(&r, file.data() + at, sizeof r);
            inFile += r.TopicIdx >= 0 ? 1 : 0;
        }
        EXPECT_EQ(inFile, 1);
    }, kPrgPsBroker);
    EXPECT_NE(node_.SysLog().find("SubTbl is no space"), std::string::npos);
}

TEST_F(BrokerTest, TenRequestsOfAQueueAPass) {
    InBroker([] {
        for (int i = 0; i < 11; ++i) Send({AQCMD_DELSUB, "stock"});
        for (int i = 0; i < 11; ++i) Send({.command = AQCMD_PUB, .topic = "stock"});
        const int ctrl = View().SubCtrlQueRow;
        const int pub = View().PubQueRowBefore + GetPubQueIdx(kPubQ);
        ASSERT_EQ(ReadyCount(ctrl), 11);
        EXPECT_EQ(ServeSubRequests(), kRequestBatch);
        EXPECT_EQ(ServePubRequests(), kRequestBatch);
        EXPECT_EQ(ReadyCount(ctrl), 1);
        EXPECT_EQ(ReadyCount(pub), 1);
        EXPECT_EQ(ServeSubRequests(), 1);
        EXPECT_EQ(ServePubRequests(), 1);
        EXPECT_EQ(ServeSubRequests(), 0);
        int answers = 0;
        while (AnswerOfType(kRgsTypeBase) != -1) ++answers;
        EXPECT_EQ(answers, 22);
    });
}

// What a broker killed while serving a request leaves: the request still
// first in its queue (it serves, then takes off) and part of it done. The
// next broker serves it again without doing that part twice.
struct KilledMidServe {
    // Reads the first request of the row as the broker does, without
    // taking it off.
    static std::pair<ZORMSG_INFO, std::vector<char>> Peek(int row) {
        APP_QUE read{};
        read.Command = -1;
        read.bufHead = read.bufTail = kNoLink;
        ZORMSG_INFO info{};
        std::vector<char> data;
        int length = 0;
        EXPECT_GE(RcvMsgFromRcvQue(row, &read, &info, &data, &length, 1), 0);
        return {info, data};
    }
};

TEST_F(BrokerTest, APublicationServedInPartBeforeAKillReachesEachQueueOnce) {
    InBroker([] {
        ASSERT_EQ(Serve({AQCMD_SUB, "stock"}), kAnsSubOk);
        Send({.command = AQCMD_PUB, .topic = "stock", .content = "tick"});
        // The killed broker copied it to SQ, then a second subscriber came.
        auto [info, data] = KilledMidServe::Peek(View().PubQueRowBefore + GetPubQueIdx(kPubQ));
        ASSERT_EQ(PubRequest(SharedTree(), "stock", info, data.data(), static_cast<int>(data.size())), 0);
        Send({AQCMD_SUB, "stock", kSubQ2});
        ASSERT_EQ(ServeSubRequests(), 1);
        (void)AnswerOfType(kRgsTypeBase);

        ASSERT_EQ(ServePubRequests(), 1);
        EXPECT_EQ(AnswerOfType(kRgsTypeBase), kAnsPubOk);
        for (const char* queue : {kSubQ, kSubQ2}) EXPECT_EQ(ReadyCount(SubRow(queue)), 1) << queue;

        // Later publications are copied as they come, even with the same content.
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "stock", .content = "tick"}), kAnsPubOk);
        for (const char* queue : {kSubQ, kSubQ2}) EXPECT_EQ(ReadyCount(SubRow(queue)), 2) << queue;
    });
}

TEST_F(BrokerTest, ASubscriptionMadeInPartBeforeAKillGetsOneRecordPerLeaf) {
    InBroker([] {
        const ZORMSG_INFO sent = Send({AQCMD_SUB, "news/sport*"});
        // The killed broker made the record of one of the two leaves.
        auto [info, data] = KilledMidServe::Peek(View().SubCtrlQueRow);
        ZORPS_INFO ps{};
        std::memcpy(&ps, data.data(), sizeof ps);
        int created = 0;
        ASSERT_EQ(SubRequest(SharedTree(), "news/sport", ps, info, &created), 0);
        ASSERT_EQ(SubsWithId(sent.MsgId), 1);

        ASSERT_EQ(ServeSubRequests(), 1);
        EXPECT_EQ(AnswerOfType(kRgsTypeBase), kAnsSubOk);
        EXPECT_EQ(SubsWithId(sent.MsgId), 2);
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "news/sport"}), kAnsPubOk);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 1);
    });
}

TEST_F(BrokerTest, AnswersGoToTheRequesterOrTheAgent) {
    InBroker([] {
        const ApiShmHead& api = *View().Api.Head;
        const int agentMark = ReservedMsgIdThird(api.ProcessNum, api.ZcliProcNum);
        ASSERT_EQ(Serve({AQCMD_SUB, "stock"}), kAnsSubOk);

        // A publication made in a transaction was answered by the kernel.
        ZORMSG_INFO pub{};
        EXPECT_EQ(Serve({.command = AQCMD_PUB, .topic = "stock", .txSlot = 0}, &pub), -1);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 1);
        // A withdrawal is always answered.
        EXPECT_EQ(Serve({.command = AQCMD_DELPUB, .topic = "stock", .corr = pub.MsgId, .txSlot = 0}),
                  kAnsDelPubOk);

        // The agent's requests carry its mark and get type 2.
        Send({.command = AQCMD_SUB, .topic = "stock", .reservedThird = agentMark});
        ServeSubRequests();
        EXPECT_EQ(AnswerOfType(kPrgSupervise), kAnsSubOk);
        EXPECT_EQ(AnswerOfType(kRgsTypeBase), -1);

        // An id naming no registration slot is answered to nobody.
        EXPECT_EQ(AnswerTypeOf(ZORMSG_ID{99 * 100000, 1, 1}), -1);
        EXPECT_EQ(AnswerTypeOf(ZORMSG_ID{-5, 1, 1}), -1);
        EXPECT_EQ(AnswerTypeOf(ZORMSG_ID{3 * 100000 + 7, 1, 1}), 13);
    });
}

}  // namespace
}  // namespace brokertest
