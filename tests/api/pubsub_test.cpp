// Publish/subscribe calls against the stand-in kernel: the requests they
// write (command, queue, records, one time stamp for both), the answers
// they accept, the one subscription of a login and its end at the logout,
// and the get of a subscription queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "kernel/app_codes.h"

namespace {

using namespace apitest;

using Seen = SeenRequest;

// Serves one request with the given answer code and hands back what it carried, so a caller picks
// the answer first and checks the request afterwards.
Seen ServePubSub(int code) { return ServeRecorded(code); }

ZORMSG_INFO Record(const char* queue = "") { return PubSubRecord(queue); }

TEST(ApiPubSub, RequestsCarryTheirRecordsAndOneStamp) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    struct Case {
        int command;
        const char* queue;     // of the request
        const char* msgQueue;  // of its ZORMSG_INFO
        int delFlag;
        std::string data;
        int txFlag;
    };
    // Entry k belongs to answers[k] and to the k-th call of the child below, so the three must
    // change together. A record without a queue gets the default one: "" is sent as
    // ZOR_DefaultPubQ by zor_pub and as ZOR_DefaultSubQ by zor_sub. The subscribe commands go to
    // ZOR_SubCtrlQ, and the subscriber's own queue stands in the record.
    const std::vector<Case> cases = {
        {AQCMD_PUB, "ZOR_DefaultPubQ", "ZOR_DefaultPubQ", 0, "news", 0},
        {AQCMD_PUB, "PUBQ", "PUBQ", 0, "in tx", 1},
        {AQCMD_DELPUB, "ZOR_DefaultPubQ", "ZOR_DefaultPubQ", 1, "", 0},
        {AQCMD_SUB, "ZOR_SubCtrlQ", "ZOR_DefaultSubQ", 0, "", 0},
        {AQCMD_DELSUB, "ZOR_SubCtrlQ", "SUBQ", 1, "", 0},
    };
    const int answers[] = {kAnsPubOk, kAnsPubOk, kAnsDelPubOk, kAnsSubOk, kAnsDelSubOk};
    const pid_t kernel = StartFakeKernel([&] {
        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(k);
            const Seen seen = ServePubSub(answers[k]);
            EXPECT_EQ(seen.request.Command, c.command);
            EXPECT_STREQ(seen.request.QueName, c.queue);
            EXPECT_EQ(seen.request.TxFlag, c.txFlag);
            EXPECT_STREQ(seen.info.QueName, c.msgQueue);
            EXPECT_EQ(seen.info.MsgType, BUF_MSG);
            EXPECT_STREQ(seen.info.SrcNode, kLocalNode);
            EXPECT_STREQ(seen.ps.TopicName, "a/b");
            EXPECT_EQ(seen.ps.delFlag, c.delFlag);
            EXPECT_EQ(seen.ps.QueryTime, seen.request.QueryTime);
            EXPECT_EQ(seen.data, c.data);
            if (c.command == AQCMD_PUB) {
                // Inside a transaction the record names the login's slot, outside it holds -1; of
                // these cases only "in tx" has the slot.
                EXPECT_EQ(seen.ps.TxSlot, c.txFlag == 1 ? seen.request.RgsLoc : -1);
            }
        }
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORPS_INFO ps = Topic("a/b");
        ZORMSG_INFO info = Record();
        std::string news = "news";
        info.MsgLen = 4;
        EXPECT_EQ(zor_pub(&id, &info, &ps, news.data()), 0) << id.zorerrno;
        ASSERT_EQ(zor_begin(&id), 0);
        info = Record("PUBQ");
        std::string tx = "in tx";
        info.MsgLen = 5;
        EXPECT_EQ(zor_pub(&id, &info, &ps, tx.data()), 0) << id.zorerrno;
        // With the flag left at 1 the calls below would still count as part of the transaction,
        // while their cases expect TxFlag 0.
        id.transFlag = 0;  // the commit is not this test's
        // A fresh record drops the queue "PUBQ" and the length 5 of the publish before; this case
        // expects the default queue and no data.
        info = Record();
        EXPECT_EQ(zor_delpub(&id, &info, &ps), 0);
        info = Record();
        EXPECT_EQ(zor_sub(&id, &info, &ps), 0);
        info = Record("SUBQ");
        EXPECT_EQ(zor_delsub(&id, &info, &ps), 0);
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPubSub, ALoginHoldsOneSubscriptionWhichItsLogoutCancels) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        ServePubSub(kAnsSubOk);
        // Seven requests arrive in all: subscribe and cancel, then two rounds of subscribe and
        // logout cancel, the first cancel refused, and last a refused subscribe. The second
        // zor_sub in a row has no answer here, since it fails inside the API.
        ServePubSub(kAnsDelSubOk);
        // The logout's unsubscribe names the subscribe request; refused once.
        for (int code : {kAnsDelSubFail, kAnsDelSubOk}) {
            const Seen sub = ServePubSub(kAnsSubOk);
            const Seen cancel = ServePubSub(code);
            EXPECT_EQ(cancel.request.Command, AQCMD_DELSUB);
            // The cancel is tied to its subscription by message id: its CorrMsgId must equal, byte
            // for byte, the MsgId the subscribe request went out with.
            EXPECT_EQ(std::memcmp(&cancel.info.CorrMsgId, &sub.info.MsgId, sizeof(ZORMSG_ID)), 0);
            EXPECT_STREQ(cancel.ps.TopicName, "t");
            EXPECT_STREQ(cancel.info.QueName, "SUBQ");
        }
        ServePubSub(kAnsSubFail);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORPS_INFO ps = Topic("t");
        ZORMSG_INFO info = Record("SUBQ");
        ASSERT_EQ(zor_sub(&id, &info, &ps), 0);
        EXPECT_EQ(zor_sub(&id, &info, &ps), -1);
        EXPECT_EQ(id.zorerrno, 39);  // nothing sent
        ASSERT_EQ(zor_delsub(&id, &info, &ps), 0);
        info = Record("SUBQ");
        ASSERT_EQ(zor_sub(&id, &info, &ps), 0);
        EXPECT_EQ(zor_logout(&id), -1);  // the broker refused the cancel: still logged in
        EXPECT_EQ(id.zorerrno, 1);
        // The slot is still held after the failed logout, so the same id can go on making calls.
        EXPECT_GE(id.rgsLoc, 0);
        // This would fail with 39 if the subscription still counted as active, so the failed
        // logout has already dropped it on the API's side. The next logout then cancels this new
        // one.
        ASSERT_EQ(zor_sub(&id, &info, &ps), 0);
        EXPECT_EQ(zor_logout(&id), 0);

        // A persistent subscription stays with the broker; a refused one is not active.
        id = Login();
        ps = Topic("t", 1);
        EXPECT_EQ(zor_sub(&id, &info, &ps), -1);
        EXPECT_EQ(id.zorerrno, 1);
        // The kernel has served its last request by now, so this logout must succeed without
        // sending a cancel.
        EXPECT_EQ(zor_logout(&id), 0);
    });
    ExpectKernelOk(kernel);
}

TEST(ApiPubSub, RefusalsBeforeAnythingIsSent) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    // No fake kernel runs in this test, so each refusal has to come from the API's own checks and
    // not from an answer.
    InChild([&] {
        ZOR_ID id = Login();
        ZORPS_INFO empty{};
        ZORPS_INFO ps = Topic("t");
        ZORMSG_INFO info = Record();
        EXPECT_EQ(zor_pub(&id, &info, &empty, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 40);
        EXPECT_EQ(zor_sub(&id, &info, &empty), -1);
        EXPECT_EQ(id.zorerrno, 40);
        info.Expiry = 1;
        EXPECT_EQ(zor_pub(&id, &info, &ps, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 35);
        // The record is renewed so that the Expiry of 1 cannot hide the message type check with
        // its own error, 35.
        info = Record();
        info.MsgType = FILE_MSG;
        EXPECT_EQ(zor_pub(&id, &info, &ps, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 36);
        EXPECT_EQ(zor_delsub(&id, &info, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 3);
        ZOR_ID other = id;
        // Slots count from 0, so with three of them slot 3 is the first out of range. The change
        // is made on a copy, which leaves id fit for the logout.
        other.rgsLoc = 3;  // ProcessNum of the node
        EXPECT_EQ(zor_pub(&other, &info, &ps, nullptr), -1);
        EXPECT_EQ(other.zorerrno, 24);
        // The full count of 64 shows that none of the refused calls kept a unit of the send
        // buffer.
        EXPECT_EQ(FreeSndBufUnits(), 64);
        zor_logout(&id);
    });
}

TEST(ApiPubSub, GetSubMsgReturnsTheMessageAndItsTopic) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    const pid_t kernel = StartFakeKernel([&] {
        APP_QUE request{};
        ASSERT_TRUE(NextRequest(&request));
        EXPECT_EQ(request.Command, AQCMD_GETSUB);
        EXPECT_STREQ(request.QueName, "ZOR_DefaultSubQ");
        EXPECT_EQ(request.timeout, 1);
        // The request's own data is taken off before the message is delivered; the two null
        // pointers say that its content is of no interest here.
        ASSERT_TRUE(TakeRequestData(request, nullptr, nullptr));
        const ZORPS_INFO ps = Topic("a/b");
        // The stored length 9 is that of "published" without its end zero, and the child expects
        // the same 9 in MsgLen. The topic travels in the extra record given last.
        ASSERT_EQ(Deliver(request, Stored("ZOR_DefaultSubQ", 9), "published", 0, 0, &ps), 0);
        // The get is finished by a further request from the child, which reports the message as
        // taken with result 0.
        ExpectNamed(AQCMD_TAKEN, request, 0);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info = Record();
        ZORPS_INFO ps{};
        // The buffer starts zeroed and has room for the nine characters and more, so the string
        // compare below finds an end.
        char copy[16] = {};
        ASSERT_EQ(zor_getsubmsg_vb(&id, &info, &ps, copy, 1), 0) << id.zorerrno;
        EXPECT_STREQ(copy, "published");
        EXPECT_EQ(info.MsgLen, 9);
        EXPECT_STREQ(ps.TopicName, "a/b");
        zor_logout(&id);
    });
    ExpectKernelOk(kernel);
}

}  // namespace
