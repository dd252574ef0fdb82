// Nothing a call answered as failed is carried out later, and nothing it
// spilled stays: the broker killed at each point of a publication and the
// kernel killed at each point of a long put, then the node started again.
// A publication answered 0 reaches the durable subscriber once, one
// answered with a definite failure never, one in doubt at most once; the
// same for the long message in its Disk queue; and no big-packet file is
// left in the files directory.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "node/log.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kPubQueue = "PQ";
constexpr const char* kSubQueue = "SQ";
constexpr const char* kTopic = "news";
constexpr int kInDoubt = 230;

// What the victim's call answered, written by the victim.
struct Outcome {
    int done;
    int result;
    int error;
};

// How many copies the answer allows: 0 once, a definite failure none, in
// doubt at most one.
void ExpectCopies(const Outcome& outcome, int copies, const std::string& log) {
    ASSERT_EQ(outcome.done, 1) << "the call did not return\n" << log;
    std::printf("answered %d (error %d), carried out %d times\n", outcome.result, outcome.error, copies);
    if (outcome.result == 0) {
        EXPECT_EQ(copies, 1) << log;
    } else if (outcome.error == kInDoubt) {
        EXPECT_LE(copies, 1) << log;
    } else {
        EXPECT_TRUE(outcome.error == ZORE_NOTEXIST || outcome.error == ZORE_TIMEOUT) << outcome.error;
        EXPECT_EQ(copies, 0) << "answered " << outcome.error << " and carried out\n" << log;
    }
}

// Starts a child that stops itself at point and then runs call, noting its
// outcome; returns once it stopped there.
pid_t StopVictimAt(const char* point, Shared<Outcome>& outcome, const std::function<int(ZOR_ID&)>& call) {
    const pid_t victim = nodefix::StartChild([&] {
        setenv("ZOR_STOP_AT", point, 1);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        outcome->result = call(id);
        outcome->error = id.zorerrno;
        outcome->done = 1;
    });
    EXPECT_TRUE(WaitFor([&] { return Stopped(victim); }, 30s)) << point;
    return victim;
}

// Kills one of the node's programs and lets the stopped victim go on.
void KillSlotAndResume(int slot, pid_t victim) {
    const pid_t server = KernelSlotPid(slot);
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return kill(server, 0) != 0; }, 20s));
    kill(victim, SIGCONT);
    EXPECT_EQ(nodefix::WaitChild(victim, 200s), 0);
}

// Big-packet files of this node left in the files directory.
int BigPacketFiles(const std::string& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("ZOR_LOCAL_")) ++count;
    return count;
}

std::string PointName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

// --- the broker killed at each point of a publication ------------------------

class BrokerKilled : public NodeTest, public testing::WithParamInterface<const char*> {
protected:
    std::string Config() const override {
        std::string text = NodeTest::Config();
        const std::string off = "PubSubFlag = 0";
        text.replace(text.find(off), off.size(), "PubSubFlag = 1");
        return text +
               "[Pub_Sub]\nMaxTopicNum = 10\nSubCtrlQRecordNum = 20\nMaxSubNum = 10\n"
               "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 20\nQueSpaceSize = 100\n"
               "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 20\nQueSpaceSize = 100\n"
               "[Topic]\n[TopicRecord]\nTopicName = news\n";
    }
};

int Publish(ZOR_ID& id, const std::string& body) {
    ZORMSG_INFO info = Attributes(kPubQueue, "v", BUF_MSG, body.size());
    ZORPS_INFO ps{};
    std::snprintf(ps.TopicName, sizeof ps.TopicName, "%s", kTopic);
    std::string content = body;
    return zor_pub(&id, &info, &ps, content.data());
}

TEST_P(BrokerKilled, APublicationAnsweredFailedIsNeverDelivered) {
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  ZORMSG_INFO info = Attributes(kSubQueue, "", BUF_MSG, 0);
                  ZORPS_INFO ps{};
                  std::snprintf(ps.TopicName, sizeof ps.TopicName, "%s", kTopic);
                  ps.persistFlag = 1;  // kept across the restart
                  ASSERT_EQ(zor_sub(&id, &info, &ps), 0) << id.zorerrno;
                  ASSERT_EQ(Publish(id, "before"), 0) << id.zorerrno;
              }),
              0);

    Shared<Outcome> outcome;
    const pid_t victim = StopVictimAt(GetParam(), outcome, [](ZOR_ID& id) { return Publish(id, "victim"); });
    KillSlotAndResume(kPrgPsBroker, victim);
    AbortAndStart();

    // The new broker serves what its queue holds at once; a copy it makes
    // is in the subscription queue well within the wait.
    struct Copies {
        int before, victim;
    };
    Shared<Copies> copies;
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (int wait = 10;; wait = 2) {
                      ZORMSG_INFO info = Attributes(kSubQueue, "", BUF_MSG, 0);
                      ZORPS_INFO ps{};
                      char* content = nullptr;
                      if (zor_getsubmsg(&id, &info, &ps, &content, wait) != 0) break;
                      const std::string body(content, static_cast<std::size_t>(info.MsgLen));
                      ++(body == "victim" ? copies->victim : copies->before);
                  }
              }),
              0);
    EXPECT_EQ(copies->before, 1);
    ExpectCopies(*outcome, copies->victim, node_.SysLogText());
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, BrokerKilled, testing::Values("pub.built", "pub.written"), PointName);

// --- the kernel killed at each point of a long put --------------------------

class KernelKilled : public NodeTest, public testing::WithParamInterface<const char*> {
protected:
    // Buffer messages over 1 KB travel as big-packet files.
    std::string Config() const override {
        std::string text = NodeTest::Config();
        const std::string system = "[System]\n";
        text.replace(text.find(system), system.size(), system + "MaxPktSize = 1\n");
        return text;
    }

    std::string files() const { return node_.root() + "/files"; }
};

constexpr std::size_t kLongBody = 5000;

int PutLong(ZOR_ID& id) {
    std::string body = Body(kLongBody, 7);
    ZORMSG_INFO info = Attributes("DISKQ", "long", BUF_MSG, body.size());
    return zor_putmsg(&id, &info, body.data(), 120);
}

// The long messages in DISKQ, each checked whole (a get removes its file).
int DrainLong() {
    Shared<int> count;
    EXPECT_EQ(RunApp([&](ZOR_ID& id) {
                  for (;;) {
                      ZORMSG_INFO info = Attributes("DISKQ", "", BUF_MSG, 0);
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, 0) != 0) break;
                      EXPECT_EQ(std::string(content, static_cast<std::size_t>(info.MsgLen)), Body(kLongBody, 7));
                      ++*count;
                  }
                  EXPECT_EQ(id.zorerrno, ZORE_NOMSG);
              }),
              0);
    return *count;
}

TEST_P(KernelKilled, ALongPutAnsweredFailedIsNotStoredAndLeavesNoFile) {
    Shared<Outcome> outcome;
    const pid_t victim = StopVictimAt(GetParam(), outcome, PutLong);
    KillSlotAndResume(kPrgKernel, victim);
    // A definite failure has removed its file already.
    if (outcome->result != 0 && outcome->error != kInDoubt) {
        EXPECT_EQ(BigPacketFiles(files()), 0);
    }
    AbortAndStart();
    ExpectCopies(*outcome, DrainLong(), node_.SysLogText());
    EXPECT_EQ(BigPacketFiles(files()), 0);
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, KernelKilled, testing::Values("put.spilled", "put.built", "put.written"),
                         PointName);

// A putter killed itself after spilling runs no failure path at all: the
// next start finds the file of a message never stored and removes it, and
// keeps the file of one that is stored.
TEST_F(KernelKilled, TheStartRemovesTheFileOfAPutThatNeverReachedTheKernel) {
    ASSERT_EQ(RunApp([](ZOR_ID& id) { ASSERT_EQ(PutLong(id), 0) << id.zorerrno; }), 0);
    Shared<Outcome> outcome;
    const pid_t victim = StopVictimAt("put.spilled", outcome, PutLong);
    KillAndReap(victim);
    EXPECT_EQ(BigPacketFiles(files()), 2);  // the stored one's and the killed put's
    // Written before the start, or the start takes it for a put under way.
    std::this_thread::sleep_for(1100ms);
    AbortAndStart();
    EXPECT_EQ(BigPacketFiles(files()), 1);
    EXPECT_EQ(DrainLong(), 1);
    EXPECT_EQ(BigPacketFiles(files()), 0);
    StopNode();
}

}  // namespace
