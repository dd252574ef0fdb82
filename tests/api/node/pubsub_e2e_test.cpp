// Publish/subscribe through the client calls against a running node whose
// kernel starts the broker zorpsbroker: a wildcard subscription gets a copy
// of what is published under it and nothing else, an unsubscribed login
// gets nothing more, a logout ends a login's non-persistent subscription,
// and a file message is published as the buffer message naming its file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/log.h"
#include "node/process.h"
#include "node/running_node.h"
#include "node/segments.h"

namespace {

using namespace apitest;

ZORMSG_INFO Record(const char* queue) { return PubSubRecord(queue); }

// Subscribes; the request's record (its MsgId names the subscription) in
// *sent when given.
int Subscribe(ZOR_ID& id, const char* queue, const char* topic, ZORMSG_INFO* sent = nullptr) {
    ZORMSG_INFO info = Record(queue);
    ZORPS_INFO ps = Topic(topic);
    const int result = zor_sub(&id, &info, &ps);
    if (sent != nullptr) *sent = info;
    return result;
}

int Publish(ZOR_ID& id, const char* topic, std::string body) {
    ZORMSG_INFO info = Record("PQ");
    info.MsgLen = static_cast<int32_t>(body.size());
    ZORPS_INFO ps = Topic(topic);
    return zor_pub(&id, &info, &ps, body.data());
}

// The next copy in a subscription queue as "topic:body", or "<error n>".
std::string NextCopy(ZOR_ID& id, const char* queue, int timeout) {
    ZORMSG_INFO info = Record(queue);
    ZORPS_INFO ps{};
    char* content = nullptr;
    if (zor_getsubmsg(&id, &info, &ps, &content, timeout) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
    return std::string(ps.TopicName) + ":" + std::string(content, static_cast<std::size_t>(info.MsgLen));
}

TEST(ApiPubSubNode, SubscribersGetCopiesOfWhatIsPublishedUnderTheirTopic) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ZORMSG_INFO sub{};
        ASSERT_EQ(Subscribe(id, "SQ", "news/*", &sub), 0) << id.zorerrno;
        ASSERT_EQ(Publish(id, "stock", "up"), 0) << id.zorerrno;
        ASSERT_EQ(Publish(id, "news/sport", "goal"), 0) << id.zorerrno;
        EXPECT_EQ(NextCopy(id, "SQ", 30), "news/sport:goal");
        EXPECT_EQ(NextCopy(id, "SQ", 0), "<error 41>");  // nothing of "stock"

        // Unsubscribed: nothing more; a new subscription is taken again.
        ZORMSG_INFO info = Record("SQ");
        info.CorrMsgId = sub.MsgId;
        ZORPS_INFO ps = Topic("news/*");
        ASSERT_EQ(zor_delsub(&id, &info, &ps), 0) << id.zorerrno;
        ASSERT_EQ(Publish(id, "news/weather", "rain"), 0);
        EXPECT_EQ(NextCopy(id, "SQ", 3), "<error 41>");
        ASSERT_EQ(Subscribe(id, "SQ", "news/weather"), 0) << id.zorerrno;
        ASSERT_EQ(Publish(id, "news/weather", "sun"), 0);
        EXPECT_EQ(NextCopy(id, "SQ", 30), "news/weather:sun");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// A publication carries its topic in front of its content, so a file
// message is published as a buffer message whose content names the file:
// the subscriber gets the topic and the names intact, and no step of the
// node treats the content as a file to move, place or remove.
TEST(ApiPubSubNode, AFileMessageIsPublishedAsTheNamesOfItsFile) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    const std::string files = node.Files();
    const std::string fileBody = NoiseBytes(5000, 11);
    WriteFile(files + "/pub_out.bin", fileBody);
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ASSERT_EQ(Subscribe(id, "SQ", "news/*"), 0) << id.zorerrno;
        struct Case {
            const char* topic;
            std::string names;
            char removeFile, compress;
            bool inTransaction;  // stored by the kernel until the commit
        };
        const std::vector<Case> cases = {
            {"news/sport", "pub_out.bin pub_in.bin", 0, 0, false},
            {"news/weather", "\"pub_out.bin\" \"pub_in.bin\"", 1, 1, false},
            {"news/sport", "pub_out.bin", 1, 0, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.names);
            ZORMSG_INFO info = Record("PQ");
            info.MsgType = FILE_MSG;
            info.RemoveFileFlag = c.removeFile;
            info.CompressFlag = c.compress;
            info.CryptFlag = 1;  // a publication is never encrypted
            std::string names = c.names;
            info.MsgLen = static_cast<int32_t>(names.size());
            ZORPS_INFO ps = Topic(c.topic);
            if (c.inTransaction) {
                ASSERT_EQ(zor_begin(&id), 0);
            }
            ASSERT_EQ(zor_pub(&id, &info, &ps, names.data()), 0) << id.zorerrno;
            if (c.inTransaction) {
                ASSERT_EQ(zor_commit(&id), 0) << id.zorerrno;
            }
            EXPECT_EQ(info.MsgType, BUF_MSG);
            EXPECT_EQ(info.CryptFlag, 0);

            ZORMSG_INFO got = Record("SQ");
            ZORPS_INFO gotPs{};
            char* content = nullptr;
            ASSERT_EQ(zor_getsubmsg(&id, &got, &gotPs, &content, 30), 0) << id.zorerrno;
            EXPECT_STREQ(gotPs.TopicName, c.topic);
            EXPECT_EQ(got.MsgType, BUF_MSG);
            EXPECT_EQ(std::string(content, static_cast<std::size_t>(got.MsgLen)), c.names);
            EXPECT_TRUE(ReadFile(files + "/pub_out.bin") == fileBody);
            EXPECT_NE(access((files + "/pub_in.bin").c_str(), F_OK), 0);
        }
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

TEST(ApiPubSubNode, ALogoutEndsTheLoginsSubscription) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID subscriber{};
        ASSERT_EQ(zor_login(&subscriber, 0, 0), 0);
        ASSERT_EQ(Subscribe(subscriber, "SQ2", "stock"), 0) << subscriber.zorerrno;
        ASSERT_EQ(zor_logout(&subscriber), 0);

        // The same process, so the owner still looks alive to the broker:
        // only the cancel at the logout keeps the copy away.
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ASSERT_EQ(Publish(id, "stock", "down"), 0) << id.zorerrno;
        EXPECT_EQ(NextCopy(id, "SQ2", 3), "<error 41>");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// A dead broker is noticed as a dead kernel is: the calls it would answer
// fail with 7 instead of waiting out their 120 s, and a publication inside
// a transaction, which the kernel answers, still goes through.
TEST(ApiPubSubNode, CallsTheBrokerWouldAnswerFailWhenItIsDead) {
    RunningNode node(PubSubConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ASSERT_EQ(Publish(id, "stock", "up"), 0) << id.zorerrno;  // it runs
        const KrnlPrgSlot& broker = View().Krnl.Ctrl->KrnlPrgTbl[kPrgPsBroker];
        const int pid = broker.Pid;
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        for (int waited = 0; Check_Process(pid, 0) == 0 && waited < 300; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));

        EXPECT_EQ(Publish(id, "stock", "down"), -1);
        EXPECT_EQ(id.zorerrno, ZORE_NOTEXIST);
        EXPECT_EQ(Subscribe(id, "SQ", "stock"), -1);
        EXPECT_EQ(id.zorerrno, ZORE_NOTEXIST);
        ASSERT_EQ(zor_begin(&id), 0);
        EXPECT_EQ(Publish(id, "stock", "held"), 0) << id.zorerrno;
        EXPECT_EQ(zor_rollback(&id), 0) << id.zorerrno;
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
