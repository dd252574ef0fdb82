// The session form's publish/subscribe and delete against a running node
// whose kernel starts the broker: a session's publication reaches a local
// subscriber and a local one a session subscriber, withdrawals and
// cancels are answered, a session's logout ends its subscription, and a
// session deletes messages of a queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"
#include "support/node_fixture.h"

namespace {

using namespace apitest;

ZORMSG_INFO Record(const char* queue) { return PubSubRecord(queue); }

using PubCall = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*, char*);
using SubCall = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*);

// The caller picks the side by passing zor_pub or zor_zcli_pub, which share one signature. The
// body is taken by value because the call wants a writable char*, and its size goes into MsgLen,
// so no NUL is needed to end it.
int Publish(PubCall pub, ZOR_ID& id, const char* topic, std::string body) {
    ZORMSG_INFO info = Record("PQ");
    info.MsgLen = static_cast<int32_t>(body.size());
    ZORPS_INFO ps = Topic(topic);
    return pub(&id, &info, &ps, body.data());
}

// Subscribes through zor_sub or zor_zcli_sub. The info record is dropped on return, and with it
// the MsgId that a cancel needs, so a test that cancels later calls the API directly and keeps the
// record.
int Subscribe(SubCall sub, ZOR_ID& id, const char* queue, const char* topic) {
    ZORMSG_INFO info = Record(queue);
    ZORPS_INFO ps = Topic(topic);
    return sub(&id, &info, &ps);
}

// The next copy as "topic:body", or "<error n>", through the local get.
std::string LocalCopy(ZOR_ID& id, const char* queue, int timeout) {
    ZORMSG_INFO info = Record(queue);
    ZORPS_INFO ps{};
    char* content = nullptr;
    // The local get answers 0 and leaves the length in info.MsgLen, unlike the session get below,
    // whose result is the length itself.
    if (zor_getsubmsg(&id, &info, &ps, &content, timeout) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(ps.TopicName) + ":" + std::string(content, static_cast<std::size_t>(info.MsgLen));
}

// The same through the session get, polled with a stamp; "<-6>" when the
// request's wait ended without a copy.
std::string SessionCopy(ZOR_ID& id, const char* queue, int timeout) {
    // Lives across the rounds so that each call continues the pending request; it starts at zero
    // for every SessionCopy.
    std::uint32_t stamp = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        ZORMSG_INFO info = Record(queue);
        info.FuncFlag = 1;
        ZORPS_INFO ps{};
        char* content = nullptr;
        const int result = zor_zcli_getsubmsg(&id, &info, &ps, &content, timeout, &stamp);
        if (result >= 0) return std::string(ps.TopicName) + ":" + std::string(content, static_cast<std::size_t>(result));
        // Only -5 is worth another round. Any other negative result ends the polling, and a -5
        // past the limit comes out as "<-5>", which matches no expected text.
        if (result != -5 || std::chrono::steady_clock::now() > limit)
            return "<" + std::to_string(result) + ">";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A process holds either the local or the session attachment, so the two
// sides run in processes of their own, taking turns through gates.
void Together(const std::function<void()>& local, const std::function<void()>& session) {
    // Both children are started before either is waited for, because each blocks on gates that the
    // other one posts.
    const pid_t first = nodefix::StartChild(local);
    const pid_t second = nodefix::StartChild(session);
    EXPECT_EQ(nodefix::WaitChild(first), 0) << "expectations failed on the local side";
    EXPECT_EQ(nodefix::WaitChild(second), 0) << "expectations failed on the session side";
}

TEST(ZcliPubSubNode, PublicationsCrossBetweenSessionsAndLocalLogins) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    // The gates fix one order: local subscription, session publication, local publication, session
    // cancel, second local publication. They are created before the two processes start, so that
    // both sides share them.
    nodefix::Gate localSubscribed, sessionPublished, localPublished, sessionCancelled, localPublishedAgain;
    Together(
        [&] {
            ZOR_ID local{};
            ASSERT_EQ(zor_login(&local, 0, 0), 0);
            // The wildcard covers news/sport but not stock, so the local side's own publications
            // do not come back to it through SQ.
            ASSERT_EQ(Subscribe(zor_sub, local, "SQ", "news/*"), 0) << local.zorerrno;
            // Posted only once the subscription stands; the session side waits for it before
            // publishing "goal", which could otherwise go out with no subscriber.
            localSubscribed.Post();
            ASSERT_TRUE(sessionPublished.Wait());
            EXPECT_EQ(LocalCopy(local, "SQ", 30), "news/sport:goal");
            ASSERT_EQ(Publish(zor_pub, local, "stock", "up"), 0) << local.zorerrno;
            localPublished.Post();
            ASSERT_TRUE(sessionCancelled.Wait());
            ASSERT_EQ(Publish(zor_pub, local, "stock", "down"), 0) << local.zorerrno;
            localPublishedAgain.Post();
            EXPECT_EQ(zor_logout(&local), 0);
        },
        [&] {
            ZOR_ID session = ConnectedSession();
            // Kept for the whole test, because the MsgId it holds after the subscribe call
            // identifies the subscription when it is cancelled.
            ZORMSG_INFO sub = Record("SQ2");
            ZORPS_INFO ps = Topic("stock");
            // Subscribed before "goal" is published, and the local side publishes "up" only after
            // receiving "goal", so the subscription is in place in time.
            ASSERT_EQ(zor_zcli_sub(&session, &sub, &ps), 0) << session.zorerrno;
            ASSERT_TRUE(localSubscribed.Wait());
            ASSERT_EQ(Publish(zor_zcli_pub, session, "news/sport", "goal"), 0) << session.zorerrno;
            sessionPublished.Post();
            ASSERT_TRUE(localPublished.Wait());
            EXPECT_EQ(SessionCopy(session, "SQ2", 30), "stock:up");

            ZORMSG_INFO info = Record("PQ");
            ps = Topic("stock");
            // Withdraws the stock publication, which the local login had made; the session is
            // answered with 0 all the same.
            EXPECT_EQ(zor_zcli_delpub(&session, &info, &ps), 0) << session.zorerrno;
            info = Record("SQ2");
            // Names the subscription to cancel by the id that the subscribe call left in sub.
            info.CorrMsgId = sub.MsgId;
            ps = Topic("stock");
            ASSERT_EQ(zor_zcli_delsub(&session, &info, &ps), 0) << session.zorerrno;
            sessionCancelled.Post();
            // Cancelled: nothing more for the session.
            ASSERT_TRUE(localPublishedAgain.Wait());
            // "down" has been published by now, so a subscription still in force would deliver
            // "stock:down"; the wait has to end empty instead.
            EXPECT_EQ(SessionCopy(session, "SQ2", 3), "<-6>");
            EXPECT_EQ(zor_zcli_logout(&session), 0);
        });
}

TEST(ZcliPubSubNode, ASessionsLogoutEndsItsSubscription) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    // The first gate holds the publication back until the session has logged out, the second keeps
    // the session's process alive until the queue has been looked at.
    nodefix::Gate loggedOut, checked;
    Together(
        [&] {
            ASSERT_TRUE(loggedOut.Wait());
            ZOR_ID local{};
            ASSERT_EQ(zor_login(&local, 0, 0), 0);
            ASSERT_EQ(Publish(zor_pub, local, "stock", "down"), 0) << local.zorerrno;
            // Reads the ended session's own queue SQ2: a copy of "down" would show up here if the
            // subscription had outlived the logout.
            EXPECT_EQ(LocalCopy(local, "SQ2", 3), "<error 41>");
            EXPECT_EQ(zor_logout(&local), 0);
            checked.Post();
        },
        [&] {
            ZOR_ID session = ConnectedSession();
            ASSERT_EQ(Subscribe(zor_zcli_sub, session, "SQ2", "stock"), 0) << session.zorerrno;
            ASSERT_EQ(zor_zcli_logout(&session), 0) << session.zorerrno;
            loggedOut.Post();
            // Alive until checked, so only the logout's cancel keeps the copy away.
            EXPECT_TRUE(checked.Wait());
        });
}

TEST(ZcliPubSubNode, ASessionDeletesTheMessagesThatMatch) {
    // Runs with the plain kNodeConfig, since deleting from a receive queue needs no broker.
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id = ConnectedSession();
        // Two messages share the name "drop", so the test shows whether one delete call removes
        // every match or just the first.
        for (const char* name : {"keep", "drop", "drop"}) {
            ZORMSG_INFO info = Message("DISKQ", name, name);
            std::string body = name;
            ASSERT_GT(zor_zcli_putmsg(&id, &info, body.data(), 5), 0) << id.zorerrno;
        }
        ZORMSG_INFO criteria = Record("DISKQ");
        std::strcpy(criteria.MsgName, "drop");
        // One call removes both: the same delete repeated below finds nothing and reports 41.
        EXPECT_EQ(zor_zcli_delmsg(&id, &criteria, nullptr), 0) << id.zorerrno;
        // Built again so that the second call starts from clean criteria, whatever the first one
        // left in the record.
        criteria = Record("DISKQ");
        std::strcpy(criteria.MsgName, "drop");
        EXPECT_EQ(zor_zcli_delmsg(&id, &criteria, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 41);
        criteria = Record("NOSUCHQ");
        // A missing queue is reported as 32, which keeps it apart from a queue without a match
        // (41).
        EXPECT_EQ(zor_zcli_delmsg(&id, &criteria, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 32);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        // Seen from a local login, the message that did not match is still there and is the only
        // one.
        EXPECT_EQ(GetBody(id, "DISKQ", &info, 0), "keep");
        EXPECT_EQ(GetBody(id, "DISKQ", &info, 0), "<error 41>");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
