// Subscriptions across the end of their owner and restarts of the node and
// of the broker, and the broker killed while it rewrites its files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "kernel/app_codes.h"
#include "kernel/records/topic_records.h"
#include "node/log.h"
#include "pubsub_node.h"
#include "zor/zor_test_util.h"

namespace pstest {
namespace {

using namespace std::chrono_literals;

// Ids of subscriptions made in a child, handed back through a file.
std::vector<ZORMSG_ID> ReadIds(const std::string& path) {
    const std::string bytes = zortest::ReadFile(path);
    // The number of ids follows from the file size; bytes short of a whole id at the end are
    // ignored.
    std::vector<ZORMSG_ID> ids(bytes.size() / sizeof(ZORMSG_ID));
    std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(ZORMSG_ID));
    return ids;
}

// The applications run in children whose memory the test cannot see, hence a file. The temporary
// stream closes at the end of the statement, so the id is written out before the child goes on,
// and appending keeps the ids in the order of the calls.
void AppendId(const std::string& path, const ZORMSG_ID& id) {
    std::ofstream(path, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(&id), sizeof id);
}

using PubSubRestart = PubSubNode;

// Takes one persistent and one ordinary subscription through the end of their owner, an orderly
// restart and a restart after the broker was killed. The ordinary one must go and the persistent
// one must stay, exactly once, and still receive publications.
TEST_F(PubSubRestart, PersistentSubscriptionOutlivesRestartsAndItsOwner) {
    const std::string kept = node_.root() + "/ids";
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
        ZORMSG_INFO persistent{}, transient{};
        ASSERT_EQ(CallPs(id, {.command = AQCMD_SUB, .topic = "stock", .queue = kSubQ2, .persist = 1}, &persistent),
                  kAnsSubOk);
        ASSERT_EQ(CallPs(id, {AQCMD_SUB, "news/weather"}, &transient), kAnsSubOk);
        // The order matters: from here on ids[0] is the persistent subscription and ids[1] the
        // other.
        AppendId(kept, persistent.MsgId);
        AppendId(kept, transient.MsgId);
    }), 0) << node_.SysLogText();
    const std::vector<ZORMSG_ID> ids = ReadIds(kept);
    ASSERT_EQ(ids.size(), 2u);
    // The owner ended: its non-persistent subscription goes at a check.
    EXPECT_TRUE(e2e::WaitFor([&] { return SubsWithId(ids[1]) == 0; }, 30s)) << node_.SysLogText();
    EXPECT_EQ(SubsWithId(ids[0]), 1);
    // The log names the leaf alone, weather, not the full path news/weather.
    EXPECT_NE(node_.SysLogText().find("is dead, in Topic [weather]"), std::string::npos);

    // The file holds the record as the shared table does.
    const std::string file = zortest::ReadFile(MsgFile("zor_sub"));
    // The file has a place for each of the 50 records MaxSubs allows, used or not, so its size
    // does not depend on how many subscriptions exist. Free places have a negative TopicIdx and
    // are skipped below.
    ASSERT_EQ(file.size(), sizeof(SubRecord) * 50);
    int inFile = 0;
    for (std::size_t at = 0; at < file.size(); at += sizeof(SubRecord)) {
        SubRecord r{};
        std::memcpy(&r, file.data() + at, sizeof r);
        if (r.TopicIdx < 0) continue;
        ++inFile;
        EXPECT_EQ(std::memcmp(&r.MsgId, &ids[0], sizeof r.MsgId), 0);
        EXPECT_STREQ(r.SubQName, kSubQ2);
        EXPECT_EQ(r.PersistFlag, 1);
        EXPECT_EQ(r.Expiry, -1);
    }
    EXPECT_EQ(inFile, 1);

    StopNode();
    ASSERT_EQ(zortest::RunProgram(node_.root(), e2e::kZor, {}).exitCode, 0) << node_.SysLogText();
    // The node was started by running zor directly, so the fixture's flag is set by hand.
    started_ = true;
    EXPECT_EQ(SubsWithId(ids[0]), 1);

    const int broker = e2e::KernelSlotPid(kPrgPsBroker);
    ASSERT_GT(broker, 0);
    // SIGKILL gives the broker no chance to save anything on its way out, so what comes back after
    // the restart must have been stored earlier.
    kill(broker, SIGKILL);
    AbortAndStart();
    EXPECT_EQ(SubsWithId(ids[0]), 1);
    // Counting all records as well shows that neither restart loaded the subscription a second
    // time.
    EXPECT_EQ(SubsInUse(), 1);

    EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
        ASSERT_EQ(CallPs(id, {.command = AQCMD_PUB, .topic = "stock", .content = "still here"}), kAnsPubOk);
        ZORMSG_INFO copy{};
        EXPECT_EQ(GetFrom(id, kSubQ2, &copy), "still here");
        EXPECT_EQ(std::memcmp(&copy.CorrMsgId, &ids[0], sizeof copy.CorrMsgId), 0);
    }), 0) << node_.SysLogText();
    StopNode();
}

// Bigger files, so that a rewrite takes a while.
class BrokerKillLoop : public PubSubNode {
protected:
    // 80 times the 50 records of the default, and the subscription file grows with it.
    int MaxSubs() const override { return 4000; }
    std::string ExtraTopics() const override {
        std::string topics;
        // Makes load/t0 to load/t149. With the four standard topics that is 154, within the
        // MaxTopicNum of 200.
        for (int i = 0; i < 150; ++i) topics += "[TopicRecord]\nTopicName = load/t" + std::to_string(i) + "\n";
        return topics;
    }

    // The pid survives execl, so the value returned can be compared with the one in the broker's
    // kernel slot. If the program cannot be run, _exit ends the child at once, without running the
    // test process's exit handlers in it.
    pid_t StartBroker() {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string program = std::string(ZOR_BUILD_HOME) + "/bin/zorpsbroker";
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    static void KillAndReap(pid_t pid) {
        kill(pid, SIGKILL);
        // Waiting works only for a broker forked by this process, and makes sure that it is gone
        // before the next one starts.
        waitpid(pid, nullptr, 0);
    }
};

// Makes 40 persistent subscriptions, then kills and restarts the broker 25 times at random moments
// of its start, with one more subscription requested in each round. After a last undisturbed
// start, all of them must be there.
TEST_F(BrokerKillLoop, KilledWhileRewritingItsFilesLosesNoPersistentSubscription) {
    const std::string kept = node_.root() + "/ids";
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
        for (int i = 0; i < 40; ++i) {
            ZORMSG_INFO info{};
            // i * 3 runs from 0 to 117, so each subscription gets a topic of its own among the
            // 150.
            ASSERT_EQ(CallPs(id, {.command = AQCMD_SUB, .topic = "load/t" + std::to_string(i * 3), .queue = kSubQ2,
                                  .persist = 1},
                             &info),
                      kAnsSubOk);
            AppendId(kept, info.MsgId);
        }
    }), 0) << node_.SysLogText();
    const std::vector<ZORMSG_ID> before = ReadIds(kept);
    ASSERT_EQ(before.size(), 40u);

    // How long a start takes here: the range the kills fall in.
    const int first = e2e::KernelSlotPid(kPrgPsBroker);
    ASSERT_GT(first, 0);
    // This broker was started by the node and is no child of the test, so it is killed without
    // waitpid.
    kill(first, SIGKILL);
    const auto began = std::chrono::steady_clock::now();
    pid_t broker = StartBroker();
    ASSERT_TRUE(e2e::WaitFor([&] { return e2e::KernelSlotPid(kPrgPsBroker) == broker; }, 60s));
    const auto startMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();

    std::mt19937 random(12345);
    // The upper limit is the measured start time, but at least 1000 microseconds. The fixed seed
    // repeats the random sequence, while the delays still scale with the machine.
    std::uniform_int_distribution<long> delay(0, std::max<long>(startMicros, 1000));
    const std::string during = node_.root() + "/during";
    for (int round = 0; round < 25; ++round) {
        KillAndReap(broker);
        // A subscription asked for meanwhile: served by whichever broker
        // gets to it, and then kept as well.
        ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
            ZORMSG_INFO info{};
            // SendPs and not CallPs, because the broker has just been killed and CallPs would sit
            // waiting for an answer. A stamp above 0 shows that the request reached QOUT.
            ASSERT_GT(SendPs(id, {.command = AQCMD_SUB, .topic = "stock", .persist = 1}, &info), 0);
            AppendId(during, info.MsgId);
        }), 0);
        broker = StartBroker();
        // The next round kills this broker when the sleep ends, whether or not its start is
        // complete.
        usleep(static_cast<useconds_t>(delay(random)));
    }
    // The last broker of the loop may also be stopped halfway, and the one after it is left to
    // finish, so the checks below see the result of a full start.
    KillAndReap(broker);
    broker = StartBroker();
    ASSERT_TRUE(e2e::WaitFor([&] { return e2e::KernelSlotPid(kPrgPsBroker) == broker; }, 60s))
        << node_.SysLogText();
    const std::vector<ZORMSG_ID> asked = ReadIds(during);
    // 40 earlier subscriptions and 25 from the loop make 65. Requests may still be waiting when
    // the broker takes its slot, hence the wait.
    ASSERT_TRUE(e2e::WaitFor([&] { return SubsInUse(1) >= static_cast<int>(before.size() + asked.size()); }, 60s))
        << SubsInUse(1);
    for (const ZORMSG_ID& id : before) EXPECT_EQ(SubsWithId(id), 1) << id.time << ":" << id.id;
    for (const ZORMSG_ID& id : asked) EXPECT_GE(SubsWithId(id), 1) << id.time << ":" << id.id;
    // Once a start has run to its end, no backup of either file may be left behind.
    EXPECT_FALSE(std::ifstream(MsgFile("zor_topic_bak")).good());
    EXPECT_FALSE(std::ifstream(MsgFile("zor_sub_bak")).good());

    StopNode();
    // StopNode has to come first, since waitpid blocks for as long as the broker runs.
    waitpid(broker, nullptr, 0);
}

}  // namespace
}  // namespace pstest
