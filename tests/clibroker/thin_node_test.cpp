// Thin API clients served by the real broker on a node started by zor:
// messages cross between thin clients and local applications byte for byte,
// buffers and files, in and out of transactions; gets wait without blocking
// and an abandoned get's answer reaches no other request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "broker_node.h"
#include "e2e/e2e_node.h"
#include "node/env.h"
#include "support/node_fixture.h"
#include "thin_client.h"
#include "zor/zor_test_util.h"

namespace brokertest {
namespace {

using namespace std::chrono_literals;
using thintest::Answer;
using thintest::BufferInfo;
using thintest::ThinClient;
namespace fs = std::filesystem;

constexpr const char* kMemQ = "LOCALQ";
constexpr const char* kDiskQ = "DISKQ";
constexpr std::int32_t kErrNoMessage = 7;

std::string Bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 253) & 0xFF);
    return out;
}

class ThinNode : public BrokerNode {
protected:
    std::string BrokerProgram() const override { return std::string(ZOR_BUILD_HOME) + "/bin/zorclibroker"; }

    void SetUp() override {
        BrokerNode::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(CheckEnv(), 0);
        sndDir_ = Env().SndFilesDir;
        rcvDir_ = Env().RcvFilesDir;
        fs::create_directories(sndDir_);
        fs::create_directories(rcvDir_);
    }

    // A local application's put, in a process of its own.
    void LocalPut(const char* queue, const std::string& data, char type = BUF_MSG) {
        ASSERT_EQ(nodefix::RunChild([&] {
                      ZOR_ID id{};
                      ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                      ZORMSG_INFO info = BufferInfo(queue, data.size());
                      info.MsgType = type;
                      std::string copy = data;
                      EXPECT_GE(zor_putmsg(&id, &info, copy.data(), 5), 0) << id.zorerrno;
                      zor_logout(&id);
                  }),
                  0);
    }

    // A local application's get: the message's bytes (a file message's
    // file), or "-" when there is none.
    std::string LocalGet(const char* queue, int wait = -100) {
        const std::string out = node_.root() + "/local_get.out";
        fs::remove(out);
        EXPECT_EQ(nodefix::RunChild([&] {
                      ZOR_ID id{};
                      ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                      ZORMSG_INFO info{};
                      std::strcpy(info.QueName, queue);
                      char* content = nullptr;
                      const int got = zor_getmsg(&id, &info, &content, wait);
                      std::string bytes = "-";
                      if (got >= 0 && info.MsgType == FILE_MSG)
                          bytes = zortest::ReadFile(JoinPath(rcvDir_, std::string(content, strnlen(content, info.MsgLen))));
                      else if (got >= 0)
                          bytes.assign(content, static_cast<std::size_t>(info.MsgLen));
                      zortest::WriteFile(out, bytes);
                      zor_logout(&id);
                  }),
                  0);
        return zortest::ReadFile(out);
    }

    // The messages ready in a queue, as an application counts them.
    int ReadyIn(const char* queue) {
        const std::string out = node_.root() + "/ready.out";
        fs::remove(out);
        EXPECT_EQ(nodefix::RunChild([&] {
                      ZOR_ID id{};
                      ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                      zortest::WriteFile(out, std::to_string(zor_getrcvqstat(&id, queue, 1)));
                      zor_logout(&id);
                  }),
                  0);
        return std::stoi(zortest::ReadFile(out));
    }

    ThinClient Client() const { return ThinClient(brokerPort_); }

    // An unlimited get that the broker keeps pending.
    static void StartPendingGet(ThinClient& c, std::int32_t rgsLoc, const char* queue) {
        ASSERT_TRUE(c.Send(c.GetRequest(rgsLoc, queue, -1)));
        EXPECT_FALSE(c.ReplyWithin(300));
    }

    std::string sndDir_;
    std::string rcvDir_;
};

TEST_F(ThinNode, SessionCallsAndTheirRefusals) {
    ThinClient c = Client();
    ASSERT_TRUE(c.open());
    // The node's name needs no login.
    const Answer name = c.Simple('C', 7, 0);
    ASSERT_TRUE(name.ok);
    EXPECT_EQ(name.result, 0);
    EXPECT_EQ(std::get<NodeNameReply>(*name.body).name, "LOCAL");

    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 32);  // a session row, after the local logins' rows
    struct Case {
        const char* what;
        char type;
        std::uint8_t id;
        std::int32_t value;
        std::int32_t result;
    } cases[] = {
        {"a second login", 'C', 0, 0, -1},
        {"a logout of another row", 'C', 1, rgsLoc + 1, -1},
        {"a commit outside a transaction", 'C', 5, rgsLoc, -1},
        {"a rollback outside a transaction", 'C', 6, rgsLoc, -1},
        {"a begin of another row", 'C', 4, rgsLoc + 1, -1},
        {"a begin", 'C', 4, rgsLoc, 0},
        {"a second begin", 'C', 4, rgsLoc, -1},
        {"a rollback", 'C', 6, rgsLoc, 0},
    };
    for (const Case& k : cases) {
        const Answer a = c.Simple(k.type, k.id, k.value);
        ASSERT_TRUE(a.ok) << k.what;
        EXPECT_EQ(a.result, k.result) << k.what;
    }
    // Still logged in: a put goes through.
    const std::string data = Bytes(100, 1);
    EXPECT_EQ(c.Put(rgsLoc, BufferInfo(kMemQ, data.size()), data).result, 0);
    EXPECT_EQ(c.Simple('C', 1, rgsLoc).result, 0);
    // After the logout the session's row is -1.
    EXPECT_EQ(c.Put(rgsLoc, BufferInfo(kMemQ, data.size()), data).result, -1);
    EXPECT_GE(c.Login(), 32);
    EXPECT_EQ(LocalGet(kMemQ), data);
}

TEST_F(ThinNode, BufferMessagesCrossByteForByte) {
    ThinClient c = Client();
    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 0);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3999}, std::size_t{70000}}) {
        for (const char* queue : {kMemQ, kDiskQ}) {
            const std::string data = Bytes(size, static_cast<unsigned>(size));
            const Answer put = c.Put(rgsLoc, BufferInfo(queue, data.size()), data);
            ASSERT_TRUE(put.ok);
            EXPECT_EQ(put.result, 0) << put.zorErrno;
            EXPECT_NE(put.msg().info.MsgId.time, 0);
            EXPECT_EQ(LocalGet(queue), data) << size << " " << queue;

            LocalPut(queue, data);
            const Answer got = c.Get(rgsLoc, queue, 0);
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.result, 0) << got.zorErrno;
            EXPECT_EQ(got.content, data) << size << " " << queue;
            EXPECT_EQ(got.msg().contentLength, static_cast<std::int64_t>(size));
        }
    }
}

TEST_F(ThinNode, FileMessagesCrossAndTheBrokersCopiesGo) {
    ThinClient c = Client();
    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 0);
    const std::string data = Bytes(50000, 3);
    ZORMSG_INFO info = BufferInfo(kDiskQ, data.size());
    info.MsgType = FILE_MSG;
    const Answer put = c.Put(rgsLoc, info, data, "sub/thin.dat");
    ASSERT_TRUE(put.ok);
    EXPECT_EQ(put.result, 0) << put.zorErrno;
    EXPECT_EQ(LocalGet(kDiskQ), data);

    // A name that already exists is refused with 109 and left alone.
    zortest::WriteFile(sndDir_ + "/taken.dat", "old");
    const Answer taken = c.Put(rgsLoc, info, data, "taken.dat");
    EXPECT_EQ(taken.result, -1);
    EXPECT_EQ(taken.zorErrno, 109);
    EXPECT_EQ(zortest::ReadFile(sndDir_ + "/taken.dat"), "old");

    // A name that would lead out of the directory is answered -1 and the
    // connection goes on serving; nothing is made outside.
    const std::string outside = node_.root() + "/outside.dat";
    for (const std::string& name : {std::string("../outside.dat"), outside, std::string("a/../../outside.dat"),
                                   std::string("\\..\\outside.dat"), std::string("..\\outside.dat")}) {
        SCOPED_TRACE(name);
        const Answer refused = c.Put(rgsLoc, info, data, name);
        ASSERT_TRUE(refused.ok);
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.zorErrno, 1);
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_NE(zortest::ReadFile(JoinPath(Env().LogDir, "KeshCliBroker.sys")).find("file name(" + name + ") is not valide"),
                  std::string::npos);
    }
    const Answer after = c.Put(rgsLoc, BufferInfo(kDiskQ, 5), "after");
    EXPECT_EQ(after.result, 0) << after.zorErrno;
    EXPECT_EQ(LocalGet(kDiskQ), "after");

    // A local file message reaches the thin client; its file is deleted
    // once sent.
    zortest::WriteFile(sndDir_ + "/local.dat", data);
    LocalPut(kMemQ, "local.dat", FILE_MSG);
    const Answer got = c.Get(rgsLoc, kMemQ, 0);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.result, 0) << got.zorErrno;
    EXPECT_EQ(got.content, data);
    ASSERT_FALSE(got.msg().fileName.empty());
    const std::string received = rcvDir_ + "/" + got.msg().fileName;
    EXPECT_TRUE(e2e::WaitFor([&] { return !fs::exists(received); }, 10s)) << received;
}

TEST_F(ThinNode, TransactionsCommitAndRollBackWithTheirFiles) {
    ThinClient c = Client();
    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 0);
    const std::string data = Bytes(9000, 5);
    ZORMSG_INFO file = BufferInfo(kDiskQ, data.size());
    file.MsgType = FILE_MSG;

    // Rolled back: nothing arrives and the broker's copy of the file goes.
    ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
    EXPECT_EQ(c.Put(rgsLoc, BufferInfo(kDiskQ, data.size()), data).result, 0);
    EXPECT_EQ(c.Put(rgsLoc, file, data, "tx_back.dat").result, 0);
    EXPECT_TRUE(fs::exists(sndDir_ + "/tx_back.dat"));
    EXPECT_EQ(c.Simple('C', 6, rgsLoc).result, 0);
    EXPECT_FALSE(fs::exists(sndDir_ + "/tx_back.dat"));
    EXPECT_EQ(LocalGet(kDiskQ), "-");

    // Committed: both arrive.
    ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
    EXPECT_EQ(c.Put(rgsLoc, BufferInfo(kDiskQ, data.size()), data).result, 0);
    EXPECT_EQ(c.Put(rgsLoc, file, data, "tx_keep.dat").result, 0);
    EXPECT_EQ(c.Simple('C', 5, rgsLoc).result, 0);
    EXPECT_EQ(LocalGet(kDiskQ), data);
    EXPECT_EQ(LocalGet(kDiskQ), data);

    // A file got in a transaction stays until the commit, then goes; a get
    // rolled back returns its message to the queue.
    zortest::WriteFile(sndDir_ + "/tx_get.dat", data);
    LocalPut(kMemQ, "tx_get.dat", FILE_MSG);
    ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
    Answer got = c.Get(rgsLoc, kMemQ, 0);
    ASSERT_EQ(got.result, 0) << got.zorErrno;
    EXPECT_EQ(got.content, data);
    ASSERT_EQ(c.Simple('C', 6, rgsLoc).result, 0);
    ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
    got = c.Get(rgsLoc, kMemQ, 0);
    ASSERT_EQ(got.result, 0) << got.zorErrno;
    EXPECT_EQ(got.content, data);
    const std::string received = rcvDir_ + "/" + got.msg().fileName;
    EXPECT_TRUE(fs::exists(received));
    ASSERT_EQ(c.Simple('C', 5, rgsLoc).result, 0);
    EXPECT_FALSE(fs::exists(received));
    EXPECT_EQ(LocalGet(kMemQ), "-");
}

TEST_F(ThinNode, GetsWaitWithoutBlockingTheTask) {
    ThinClient c = Client();
    ThinClient other = Client();
    const std::int32_t rgsLoc = c.Login();
    const std::int32_t otherLoc = other.Login();
    ASSERT_GE(rgsLoc, 0);
    ASSERT_GE(otherLoc, 0);

    // A get with a wait on an empty queue answers 7 when the wait ends.
    const auto begin = std::chrono::steady_clock::now();
    Answer none = c.Get(rgsLoc, kMemQ, 2);
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(none.zorErrno, kErrNoMessage);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);

    // An unlimited get stays pending while another connection is served,
    // and takes the message put later.
    ASSERT_TRUE(c.Send(c.GetRequest(rgsLoc, kMemQ, -1)));
    EXPECT_FALSE(c.ReplyWithin(500));
    EXPECT_EQ(other.Simple('C', 7, 0).result, 0);
    const std::string data = Bytes(300, 9);
    LocalPut(kMemQ, data);
    Answer got = c.Receive();
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.result, 0) << got.zorErrno;
    EXPECT_EQ(got.content, data);
}

TEST_F(ThinNode, AnAbandonedGetsAnswerGoesToTheNextGetOfItsQueue) {
    ThinClient c = Client();
    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 0);
    // The first get is cancelled by the second before any answer; the one
    // request left with the kernel answers the second.
    StartPendingGet(c, rgsLoc, kMemQ);
    StartPendingGet(c, rgsLoc, kMemQ);
    // A get of another queue is refused while that answer is due.
    ASSERT_TRUE(c.Send(c.GetRequest(rgsLoc, kDiskQ, 0)));
    Answer refused = c.Receive();
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.zorErrno, kErrNoMessage);

    const std::string first = Bytes(10, 1), second = Bytes(20, 2);
    LocalPut(kMemQ, first);
    LocalPut(kMemQ, second);
    Answer got = c.Get(rgsLoc, kMemQ, -1);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.content, first);
    got = c.Get(rgsLoc, kMemQ, 0);
    EXPECT_EQ(got.content, second);
    EXPECT_EQ(LocalGet(kMemQ), "-");
}

TEST_F(ThinNode, AClosedConnectionRollsBackAndFreesItsSession) {
    const std::string data = Bytes(500, 4);
    {
        ThinClient c = Client();
        const std::int32_t rgsLoc = c.Login();
        ASSERT_GE(rgsLoc, 0);
        ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
        EXPECT_EQ(c.Put(rgsLoc, BufferInfo(kMemQ, data.size()), data).result, 0);
        ZORMSG_INFO file = BufferInfo(kMemQ, data.size());
        file.MsgType = FILE_MSG;
        EXPECT_EQ(c.Put(rgsLoc, file, data, "gone/deeper/tx.dat").result, 0);
        EXPECT_TRUE(fs::exists(sndDir_ + "/gone/deeper/tx.dat"));
    }
    // The rollback deletes the session's file, and the close the directories
    // made for it.
    EXPECT_TRUE(e2e::WaitFor([&] { return !fs::exists(sndDir_ + "/gone"); }, 10s));
    // Two session rows (ZcliProcNum 2): a closed connection gives its row
    // back, its transaction rolled back.
    for (int round = 0; round < 3; ++round) {
        ThinClient a = Client(), b = Client();
        std::int32_t la = -1, lb = -1;
        ASSERT_TRUE(e2e::WaitFor([&] { return (la = la >= 0 ? la : a.Login()) >= 0; }, 10s));
        ASSERT_TRUE(e2e::WaitFor([&] { return (lb = lb >= 0 ? lb : b.Login()) >= 0; }, 10s));
    }
    EXPECT_EQ(LocalGet(kMemQ), "-");
}

TEST_F(ThinNode, AGetLeftWithTheKernelAtCloseHoldsItsRowUntilAnsweredAndLosesNothing) {
    {
        ThinClient c = Client();
        const std::int32_t rgsLoc = c.Login();
        ASSERT_GE(rgsLoc, 0);
        StartPendingGet(c, rgsLoc, kMemQ);
    }
    // Two session rows: the closed connection's row is still held.
    ThinClient first = Client(), second = Client();
    ASSERT_GE(first.Login(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(second.Login(), -1);
    // The message the kernel hands the abandoned get goes back to its queue
    // and the row is given back.
    const std::string data = Bytes(700, 6);
    LocalPut(kMemQ, data);
    std::int32_t again = -1;
    EXPECT_TRUE(e2e::WaitFor([&] { return (again = second.Login()) >= 0; }, 20s));
    EXPECT_EQ(LocalGet(kMemQ), data);
}

TEST_F(ThinNode, DeletesSelectAndEventGetsAnswer) {
    ThinClient c = Client();
    const std::int32_t rgsLoc = c.Login();
    ASSERT_GE(rgsLoc, 0);
    for (const char* name : {"keep", "drop", "drop"}) {
        ZORMSG_INFO info = BufferInfo(kDiskQ, 4);
        std::strcpy(info.MsgName, name);
        ASSERT_EQ(c.Put(rgsLoc, info, name).result, 0);
    }
    DelMsgRequest del{rgsLoc, BufferInfo(kDiskQ, 0), {}};
    std::strcpy(del.info.MsgName, "drop");
    Answer a = c.Call({{'C', 9}, del});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 0) << a.zorErrno;
    a = c.Call({{'C', 9}, del});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.zorErrno, 41);
    a = c.Call({{'C', 9}, DelMsgRequest{rgsLoc + 1, del.info, {}}});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(LocalGet(kDiskQ), "keep");

    // No event waits in the queue: the event get's wait ends with 7.
    GetEventRequest ev{rgsLoc, kMemQ, 1, BufferInfo(kMemQ, 0), {}};
    ev.info.MsgType = EVENT_MSG;
    a = c.Call({{'C', 8}, ev});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.zorErrno, kErrNoMessage);
}

// The node with the publish/subscribe broker: publish queue PQ,
// subscription queues SQ and SQ2, topics news/sport and stock.
class ThinPubSubNode : public ThinNode {
protected:
    std::vector<std::string> NodeValues() const override { return {"PubSubFlag = 1"}; }
    std::string NodeSections() const override {
        return "[Pub_Sub]\nMaxTopicNum = 50\nSubCtrlQRecordNum = 50\nMaxSubNum = 20\n"
               "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
               "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
               "[SubQueueRecord]\nQueSubName = SQ2\nQueRecordNum = 50\nQueSpaceSize = 100\n[Topic]\n"
               "[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = stock\n";
    }

    static PsRequest Ps(std::int32_t rgsLoc, const char* queue, const char* topic, std::size_t length = 0) {
        PsRequest r{rgsLoc, 0, BufferInfo(queue, length), {}};
        std::strncpy(r.ps.TopicName, topic, sizeof r.ps.TopicName - 1);
        return r;
    }
};

TEST_F(ThinPubSubNode, PublicationsCrossBetweenThinClientsAndLocalApplications) {
    const std::string data = Bytes(3000, 8);
    nodefix::Gate subscribed;
    // A local subscriber takes the thin client's publication.
    const pid_t local = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        ZORMSG_INFO info = BufferInfo("SQ", 0);
        ZORPS_INFO ps{};
        std::strcpy(ps.TopicName, "news/*");
        ASSERT_EQ(zor_sub(&id, &info, &ps), 0) << id.zorerrno;
        subscribed.Post();
        info = BufferInfo("SQ", 0);
        ps = ZORPS_INFO{};
        char* content = nullptr;
        ASSERT_EQ(zor_getsubmsg(&id, &info, &ps, &content, 30), 0) << id.zorerrno;
        EXPECT_STREQ(ps.TopicName, "news/sport");
        EXPECT_EQ(std::string(content, static_cast<std::size_t>(info.MsgLen)), data);
        zor_logout(&id);
    });
    ASSERT_TRUE(subscribed.Wait());
    ThinClient pub = Client();
    const std::int32_t pubLoc = pub.Login('P', 0);
    ASSERT_GE(pubLoc, 0);
    Answer a = pub.Call({{'P', 2}, Ps(pubLoc, "PQ", "news/sport", data.size())},
                        MessagePart{{}, static_cast<std::int64_t>(data.size())}, data);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 0) << a.zorErrno;
    EXPECT_EQ(nodefix::WaitChild(local), 0) << "the local subscriber";

    // A file cannot be published; the broker's copy goes.
    PsRequest file = Ps(pubLoc, "PQ", "news/sport", data.size());
    file.info.MsgType = FILE_MSG;
    a = pub.Call({{'P', 2}, file}, MessagePart{"pub.dat", static_cast<std::int64_t>(data.size())}, data);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.zorErrno, 3);
    EXPECT_FALSE(fs::exists(sndDir_ + "/pub.dat"));
    EXPECT_EQ(pub.Call({{'P', 3}, Ps(pubLoc, "PQ", "news/sport")}).result, 0);
    EXPECT_EQ(pub.Simple('P', 1, pubLoc).result, 0);

    // A thin subscriber takes a local publication with its topic.
    ThinClient sub = Client();
    const std::int32_t subLoc = sub.Login('P', 4);
    ASSERT_GE(subLoc, 0);
    const Answer subscribedThin = sub.Call({{'P', 6}, Ps(subLoc, "SQ2", "stock")});
    ASSERT_TRUE(subscribedThin.ok);
    ASSERT_EQ(subscribedThin.result, 0) << subscribedThin.zorErrno;
    ASSERT_EQ(nodefix::RunChild([&] {
                  ZOR_ID id{};
                  ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                  ZORMSG_INFO info = BufferInfo("PQ", data.size());
                  ZORPS_INFO ps{};
                  std::strcpy(ps.TopicName, "stock");
                  std::string copy = data;
                  EXPECT_EQ(zor_pub(&id, &info, &ps, copy.data()), 0) << id.zorerrno;
                  zor_logout(&id);
              }),
              0);
    PsRequest get = Ps(subLoc, "SQ2", "");
    get.wait = 30;
    get.info.FuncFlag = 1;
    a = sub.Call({{'P', 8}, get});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 0) << a.zorErrno;
    EXPECT_EQ(a.content, data);
    EXPECT_STREQ(a.msg().ps.TopicName, "stock");

    PsRequest cancel = Ps(subLoc, "SQ2", "stock");
    cancel.info.CorrMsgId = subscribedThin.msg().info.MsgId;
    EXPECT_EQ(sub.Call({{'P', 7}, cancel}).result, 0);
    EXPECT_EQ(sub.Simple('P', 5, subLoc).result, 0);
}

// A subscriber whose connection closes while its get waits: the publication
// the kernel hands the abandoned get goes back to the subscription queue.
// The logout then cancels a subscription that is not persistent, and with it
// the messages still pending for it; a persistent subscription keeps them
// for the next subscriber.
TEST_F(ThinPubSubNode, ASubscriptionGetLeftAtCloseGivesItsMessageBackToWhatOutlivesTheSession) {
    for (const int persistent : {1, 0}) {
        SCOPED_TRACE(persistent ? "persistent" : "not persistent");
        const std::string data = Bytes(90, 9 + persistent);
        ZORMSG_ID subscription{};
        {
            ThinClient sub = Client();
            const std::int32_t subLoc = sub.Login('P', 4);
            ASSERT_GE(subLoc, 0);
            PsRequest request = Ps(subLoc, "SQ2", "stock");
            request.ps.persistFlag = static_cast<char>(persistent);
            const Answer subscribed = sub.Call({{'P', 6}, request});
            ASSERT_TRUE(subscribed.ok);
            ASSERT_EQ(subscribed.result, 0) << subscribed.zorErrno;
            subscription = subscribed.msg().info.MsgId;
            PsRequest get = Ps(subLoc, "SQ2", "");
            get.wait = -1;
            get.info.FuncFlag = 1;
            ASSERT_TRUE(sub.Send({{'P', 8}, get}));
            EXPECT_FALSE(sub.ReplyWithin(300));
        }
        ASSERT_EQ(nodefix::RunChild([&] {
                      ZOR_ID id{};
                      ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                      ZORMSG_INFO info = BufferInfo("PQ", data.size());
                      ZORPS_INFO ps{};
                      std::strcpy(ps.TopicName, "stock");
                      std::string copy = data;
                      EXPECT_EQ(zor_pub(&id, &info, &ps, copy.data()), 0) << id.zorerrno;
                      zor_logout(&id);
                  }),
                  0);
        // The closed session's row comes back once the answer is rolled back
        // and the session logged out (two session rows, one held here).
        ThinClient other = Client(), next = Client();
        ASSERT_GE(other.Login(), 0);
        std::int32_t nextLoc = -1;
        ASSERT_TRUE(e2e::WaitFor([&] { return (nextLoc = next.Login('P', 4)) >= 0; }, 20s));
        PsRequest get = Ps(nextLoc, "SQ2", "");
        get.wait = 2;
        get.info.FuncFlag = 1;
        get.info.CorrMsgId = subscription;
        const Answer got = next.Call({{'P', 8}, get});
        ASSERT_TRUE(got.ok);
        if (persistent) {
            EXPECT_EQ(got.result, 0) << got.zorErrno;
            EXPECT_EQ(got.content, data);
            EXPECT_STREQ(got.msg().ps.TopicName, "stock");
            PsRequest cancel = Ps(nextLoc, "SQ2", "stock");
            cancel.info.CorrMsgId = subscription;
            EXPECT_EQ(next.Call({{'P', 7}, cancel}).result, 0);
        } else {
            EXPECT_EQ(got.result, -1);
            EXPECT_EQ(got.zorErrno, kErrNoMessage);
        }
        EXPECT_EQ(LocalGet("SQ2", 0), "-");
    }
}

// The node that stores an event in queue EVENT when an application dies.
class ThinEventNode : public ThinNode {
protected:
    std::vector<std::string> NodeValues() const override { return {"SystemEvent = ApDead"}; }
    std::string NodeSections() const override {
        return "[RecvQueueRecord]\nQueRcvName = EVENT\nQueRecordNum = 20\nQueSpaceSize = 20\nQueSaveMode = Disk\n";
    }

    static Request EventGet(std::int32_t rgsLoc, std::int32_t wait) {
        GetEventRequest ev{rgsLoc, "EVENT", wait, BufferInfo("EVENT", 0), {}};
        ev.info.MsgType = EVENT_MSG;
        return {{'C', 8}, ev};
    }
};

TEST_F(ThinEventNode, AnEventGetLeftAtCloseGivesItsEventBackToTheQueue) {
    // Outside the client's transaction the get has its own; inside it the
    // event is part of none and is handed out until the reply is written.
    for (const bool inClientTransaction : {false, true}) {
        SCOPED_TRACE(inClientTransaction ? "inside the client's transaction" : "outside a transaction");
        {
            ThinClient c = Client();
            std::int32_t rgsLoc = -1;
            ASSERT_TRUE(e2e::WaitFor([&] { return (rgsLoc = c.Login()) >= 0; }, 30s));
            if (inClientTransaction) {
                ASSERT_EQ(c.Simple('C', 4, rgsLoc).result, 0);
            }
            ASSERT_TRUE(c.Send(EventGet(rgsLoc, -1)));
            EXPECT_FALSE(c.ReplyWithin(300));
        }
        // An application that ends without logging out is found dead by the
        // monitor, and the kernel stores the event.
        ASSERT_EQ(nodefix::RunChild([] {
                      ZOR_ID id{};
                      ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                  }),
                  0);
        // The closed session's row comes back once the event is given back
        // and the session logged out (two session rows, one held here).
        ThinClient other = Client(), next = Client();
        ASSERT_GE(other.Login(), 0);
        std::int32_t nextLoc = -1;
        ASSERT_TRUE(e2e::WaitFor([&] { return (nextLoc = next.Login()) >= 0; }, 30s));
        Answer got = next.Call(EventGet(nextLoc, 5));
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.result, 0) << got.zorErrno;
        EXPECT_EQ(got.msg().info.MsgType, EVENT_MSG);
        EXPECT_EQ(got.msg().event.style, 0x100000);
        EXPECT_NE(std::string(got.msg().event.reason).find("AP dead"), std::string::npos) << got.msg().event.reason;
        got = next.Call(EventGet(nextLoc, 0));
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.zorErrno, kErrNoMessage);
    }
}

// The broker's processes held still while a client sends a get and closes:
// the broker finds the request with the close queued behind it.
class HeldBroker {
public:
    explicit HeldBroker(std::vector<pid_t> pids) : pids_(std::move(pids)) {
        for (const pid_t pid : pids_) EXPECT_EQ(kill(pid, SIGSTOP), 0) << pid;
    }
    ~HeldBroker() {
        for (const pid_t pid : pids_) kill(pid, SIGCONT);
    }
    HeldBroker(const HeldBroker&) = delete;
    HeldBroker& operator=(const HeldBroker&) = delete;

private:
    std::vector<pid_t> pids_;
};

// A client closes at each phase of a get: with its request unread (the
// close queued behind it), and with the kernel's answer already waiting for
// the get it sends before closing, which the broker then answers at once to
// a connection that is gone. The reply never reaches the client, so the
// message stays the node's, whether a plain or an event get, in the
// client's transaction or not.
TEST_F(ThinEventNode, AClientClosingAtEachPhaseOfAGetLosesNothing) {
    enum class Phase { RequestUnread, AnsweredAtOnce };
    int round = 0;
    for (const Phase phase : {Phase::RequestUnread, Phase::AnsweredAtOnce}) {
        for (const bool event : {false, true}) {
            // The kernel answers an event get only for an event it stores
            // while the get waits, which the test cannot time: events close
            // with the request unread.
            if (event && phase == Phase::AnsweredAtOnce) continue;
            for (const bool inClientTransaction : {false, true}) {
                SCOPED_TRACE(std::string(phase == Phase::RequestUnread ? "request unread, " : "answered at once, ") +
                             (event ? "event get" : "plain get") +
                             (inClientTransaction ? " inside the client's transaction" : " outside a transaction"));
                const char* queue = event ? "EVENT" : kMemQ;
                const std::string data = Bytes(300, 20 + round++);
                if (event) {
                    // An application that ends without logging out leaves an
                    // event once the monitor finds it dead.
                    ASSERT_EQ(nodefix::RunChild([] {
                                  ZOR_ID id{};
                                  ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
                              }),
                              0);
                    ASSERT_TRUE(e2e::WaitFor([&] { return ReadyIn(queue) == 1; }, 30s));
                } else if (phase == Phase::RequestUnread) {
                    LocalPut(queue, data);
                }
                std::optional<ThinClient> c(Client());
                std::int32_t rgsLoc = -1;
                ASSERT_TRUE(e2e::WaitFor([&] { return (rgsLoc = c->Login()) >= 0; }, 30s));
                if (inClientTransaction) {
                    ASSERT_EQ(c->Simple('C', 4, rgsLoc).result, 0);
                }
                // Abandoned by the next request, this get keeps its stamp:
                // the kernel's answer to it is the next get's.
                if (phase == Phase::AnsweredAtOnce) StartPendingGet(*c, rgsLoc, queue);
                {
                    const HeldBroker held(BrokerPids());
                    if (phase == Phase::AnsweredAtOnce) LocalPut(queue, data);
                    ASSERT_TRUE(c->Send(event ? EventGet(rgsLoc, 5) : c->GetRequest(rgsLoc, queue, 5)));
                    c.reset();
                }
                const std::string back = LocalGet(queue, 30);
                if (event)
                    EXPECT_NE(back.find("AP dead"), std::string::npos) << back;
                else
                    EXPECT_EQ(back, data);
                EXPECT_EQ(LocalGet(queue, 0), "-");
            }
        }
    }
}

}  // namespace
}  // namespace brokertest
