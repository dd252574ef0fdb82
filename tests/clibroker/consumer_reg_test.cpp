// The consumer registry: queue receivers, non-durable and durable topic
// subscribers, their limits, and the durable subscriptions in
// JmsDuraSubInfo across a restart of the registry.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "broker_fixture.h"
#include "clibroker/consumer_reg.h"

namespace {

using clibrokertest::ReadFile;
using clibrokertest::WriteFile;

// Runs a ConsumerRegistry against an in-memory kernel that keeps one string for each live
// subscription, so a test can compare what the registry reports with what the kernel still holds.
// Every test first calls Start, which gives the registry one queue, two topics and the path of the
// subscription file; only then does it register consumers. The id that Regist hands out is the key
// for Target and Unregist. Durable subscriptions are also checked by reading the file back as raw
// records, and a second registry started on the same path plays the restarted broker.
class FakeKernel : public SubscriptionKernel {
public:
    int Subscribe(const JmsTopicRecord& topic, bool persistent, ZORMSG_ID* subId) override {
        // A refusal returns before next, live or *subId change, so nothing has to be undone in the
        // fake.
        if (refuse) return -1;
        *subId = {++next, 7, persistent ? std::uint16_t{1} : std::uint16_t{0}};
        // The key joins the kernel's topic name and the time just given out: the first
        // subscription to ZT1 is stored as "ZT1#101". The rising counter keeps keys distinct when
        // many subscriptions share a topic.
        live.push_back(std::string(topic.ZorTopicName) + "#" + std::to_string(subId->time));
        return 0;
    }
    // Topic and time must both match an earlier Subscribe. A second call for the same
    // subscription, or one with the wrong topic, finds no key and returns -1.
    int Unsubscribe(const JmsTopicRecord& topic, const ZORMSG_ID& subId) override {
        const std::string key = std::string(topic.ZorTopicName) + "#" + std::to_string(subId.time);
        const auto at = std::find(live.begin(), live.end(), key);
        if (at == live.end()) return -1;
        live.erase(at);
        return 0;
    }
    bool refuse = false;
    // Raised before use, so after a successful Subscribe it equals the time of the newest
    // subscription; the tests compare against it.
    std::int32_t next = 100;
    std::vector<std::string> live;
};

// The record starts zeroed, so fields not set here are 0. The names are copied without a length
// check and must fit their arrays with the NUL.
JmsQueueRecord MakeQueue(const char* name, const char* zor) {
    JmsQueueRecord q{};
    std::strcpy(q.JmsQueueName, name);
    std::strcpy(q.ZorQueueName, zor);
    return q;
}

JmsTopicRecord MakeTopic(const char* name, const char* zor) {
    JmsTopicRecord t{};
    std::strcpy(t.JmsTopicName, name);
    std::strcpy(t.ZorTopicName, zor);
    std::strcpy(t.SubQueName, "SUBQ");
    return t;
}

class ConsumerRegTest : public clibrokertest::BrokerTest {
protected:
    std::string DuraPath() const { return JoinPath(Env().MsgDir, kDuraSubFileName); }
    // Consumers use the JMS names RQ, T1 and T2, while targets and the fake's keys show the kernel
    // names ZQ, ZT1 and ZT2. The path is the same on each call, so a later registry reads what an
    // earlier one wrote.
    int Start(ConsumerRegistry& reg) const {
        return reg.Init({MakeQueue("RQ", "ZQ")}, {MakeTopic("T1", "ZT1"), MakeTopic("T2", "ZT2")}, DuraPath());
    }
    // The file's record i.
    JmsSubRecord FileRecord(int i) const {
        const std::string bytes = ReadFile(DuraPath());
        EXPECT_EQ(bytes.size(), kDuraSubFileSize);
        JmsSubRecord r{};
        // EXPECT_EQ does not stop the function, so the size is tested again here; a file of
        // another size yields a zeroed record instead of a copy beyond its bytes.
        if (bytes.size() == kDuraSubFileSize) std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
        return r;
    }
    // The non-empty name in the third field is what makes the subscription durable; non-durable
    // registrations leave it "".
    static ConsumerFields Durable(const char* name, const char* topic) {
        return {topic, kConsumerTopic, name, "", 0};
    }

    ConsumerRegistry reg_;
    FakeKernel kernel_;
};

TEST_F(ConsumerRegTest, AMissingFileIsCreatedWithFreeRecordsAndAnotherSizeStopsTheStart) {
    ASSERT_EQ(Start(reg_), 0);
    // Looking at both ends of the table shows that the whole file was filled in. A free record
    // still carries its own position in Index and has Durable set; InUse 0 and RegId -1 mark it as
    // free.
    for (const int i : {0, 999}) {
        const JmsSubRecord r = FileRecord(i);
        EXPECT_EQ(r.Index, i);
        EXPECT_EQ(r.Durable, 1);
        EXPECT_EQ(r.InUse, 0);
        EXPECT_EQ(r.RegId, -1);
    }
    // One byte short is enough: an existing file of the wrong size makes Init return -1, whereas a
    // missing one is created.
    WriteFile(DuraPath(), std::string(kDuraSubFileSize - 1, '\0'));
    ConsumerRegistry again;
    EXPECT_EQ(Start(again), -1);
    EXPECT_TRUE(Logged("ReadSubMap: the size of file(")) << ErrLog();
}

TEST_F(ConsumerRegTest, RegistrationsThatAreRefused) {
    ASSERT_EQ(Start(reg_), 0);
    // The lookup goes by name and kind together: T1 exists, but not as a queue, and RQ exists, but
    // not as a topic. A kind that is neither ends in the same message.
    const struct {
        ConsumerFields fields;
        const char* logged;
    } cases[] = {
        {{"NoSuchQueue", kConsumerQueue, "", "", 0}, "Receive Queue or Topic [NoSuchQueue] doesn't exists"},
        {{"T1", kConsumerQueue, "", "", 0}, "Receive Queue or Topic [T1] doesn't exists"},
        {{"RQ", kConsumerTopic, "", "", 0}, "Receive Queue or Topic [RQ] doesn't exists"},
        {{"RQ", 2, "", "", 0}, "Receive Queue or Topic [RQ] doesn't exists"},
    };
    for (const auto& c : cases) {
        int id = -1;
        EXPECT_EQ(reg_.Regist(c.fields, kernel_, &id), -1) << c.logged;
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    // The names are valid from here on, so only the kernel's refusal can make Regist fail, for a
    // non-durable and for a durable subscriber.
    kernel_.refuse = true;
    int id = -1;
    EXPECT_EQ(reg_.Regist({"T1", kConsumerTopic, "", "", 0}, kernel_, &id), -1);
    EXPECT_EQ(reg_.Regist(Durable("d", "T1"), kernel_, &id), -1);
    EXPECT_EQ(FileRecord(0).InUse, 0) << "a refused subscribe leaves the file alone";
    kernel_.refuse = false;
    // Nothing the refusals took is lost: the first item is still free.
    ASSERT_EQ(reg_.Regist({"RQ", kConsumerQueue, "", "", 0}, kernel_, &id), 0);
    EXPECT_EQ(id, 0);
}

TEST_F(ConsumerRegTest, TheRegistryHoldsTwoThousandConsumersAndAThousandDurableSubscriptions) {
    ASSERT_EQ(Start(reg_), 0);
    int id = -1;
    // Each name is new and its consumer stays attached, so each pass uses up one durable record
    // and one registry item.
    for (int i = 0; i < kDuraSubCount; ++i)
        ASSERT_EQ(reg_.Regist(Durable(("s" + std::to_string(i)).c_str(), "T1"), kernel_, &id), 0) << i;
    // Registry items are still free at this point, so this failure comes from the full durable
    // table alone, as the logged function name confirms.
    EXPECT_EQ(reg_.Regist(Durable("one-more", "T1"), kernel_, &id), -1);
    EXPECT_TRUE(Logged("DuraSubReg_AllocRegItem failed; there is no free regist item"));
    // Queue receivers need no durable record and can take the remaining items up to kRegItemCount.
    for (int i = kDuraSubCount; i < kRegItemCount; ++i) ASSERT_EQ(reg_.Regist({"RQ", kConsumerQueue, "", "", 0}, kernel_, &id), 0);
    EXPECT_EQ(reg_.Regist({"RQ", kConsumerQueue, "", "", 0}, kernel_, &id), -1);
    EXPECT_TRUE(Logged("MsgConsumReg_AllocRegItem failed; there is no free regist item"));
    // Item 1500 belongs to one of the queue receivers. Once released it is the only free item, so
    // the next registration has to get exactly this id.
    ASSERT_EQ(reg_.Unregist(1500, kernel_), 0);
    EXPECT_EQ(reg_.Regist({"RQ", kConsumerQueue, "", "", 0}, kernel_, &id), 0);
    EXPECT_EQ(id, 1500);
    // Valid ids run from 0 to kRegItemCount - 1; these two lie just outside.
    EXPECT_EQ(reg_.Unregist(kRegItemCount, kernel_), -1);
    EXPECT_EQ(reg_.Unregist(-1, kernel_), -1);
}

TEST_F(ConsumerRegTest, ANonDurableSubscriptionLivesAsLongAsItsConsumer) {
    ASSERT_EQ(Start(reg_), 0);
    int id = -1;
    ASSERT_EQ(reg_.Regist({"T2", kConsumerTopic, "", "", 0}, kernel_, &id), 0);
    ASSERT_EQ(kernel_.live.size(), 1u);
    const std::optional<ConsumerTarget> target = reg_.Target(id);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, kConsumerTopic);
    EXPECT_STREQ(target->topic.ZorTopicName, "ZT2");
    // Only one Subscribe has run, so next is still the time it gave out, 101.
    EXPECT_EQ(target->subId.time, kernel_.next);
    EXPECT_EQ(target->subId.rgsLoc, 0) << "not persistent";
    EXPECT_EQ(FileRecord(0).InUse, 0) << "non-durable subscriptions stay out of the file";
    // With no name to keep it, the subscription is dropped in the kernel together with its
    // consumer, and the id becomes free, so a second Unregist fails.
    ASSERT_EQ(reg_.Unregist(id, kernel_), 0);
    EXPECT_TRUE(kernel_.live.empty());
    EXPECT_FALSE(reg_.Target(id));
    EXPECT_EQ(reg_.Unregist(id, kernel_), -1);
    EXPECT_TRUE(Logged("MsgConsumReg_Unregist: registid[0] hasn't been registered"));
}

TEST_F(ConsumerRegTest, ADurableSubscriptionOutlivesItsConsumersAndTheRegistry) {
    ASSERT_EQ(Start(reg_), 0);
    int first = -1, other = -1;
    ASSERT_EQ(reg_.Regist(Durable("dura", "T1"), kernel_, &first), 0);
    // Read straight after Regist returns: the record is already in the file by then, without any
    // closing step.
    JmsSubRecord r = FileRecord(0);
    EXPECT_EQ(r.InUse, 1);
    EXPECT_STREQ(r.SubName, "dura");
    EXPECT_STREQ(r.TopicName, "T1");
    EXPECT_EQ(r.SubId.time, kernel_.next);
    EXPECT_EQ(r.SubId.rgsLoc, 1) << "persistent";

    // One consumer at a time; the subscription cannot go while it is used.
    EXPECT_EQ(reg_.Regist(Durable("dura", "T1"), kernel_, &other), -1);
    EXPECT_TRUE(Logged("the subscriber with same subcription already exist"));
    // Naming another topic does not get round the rule; a subscription can move only when no
    // consumer is attached.
    EXPECT_EQ(reg_.Regist(Durable("dura", "T2"), kernel_, &other), -1);
    EXPECT_EQ(reg_.Unsubscribe("dura", kernel_), -1);
    EXPECT_TRUE(Logged("Forbid delete subscription because a active consumer associate it"));
    ASSERT_EQ(reg_.Unregist(first, kernel_), 0);
    EXPECT_EQ(kernel_.live.size(), 1u) << "the durable subscription goes on";
    ASSERT_EQ(reg_.Regist(Durable("dura", "T1"), kernel_, &other), 0);
    EXPECT_EQ(kernel_.live.size(), 1u) << "re-attached, not subscribed again";
    ASSERT_EQ(reg_.Unregist(other, kernel_), 0);

    // A new registry (a restarted broker) finds it, with no consumer.
    ConsumerRegistry restarted;
    // The new registry learns of the subscription from the file alone. The fake kernel is shared
    // by both registries, so its subscription is still live.
    ASSERT_EQ(Start(restarted), 0);
    r = restarted.DurableRecords()[0];
    EXPECT_EQ(r.InUse, 1);
    EXPECT_EQ(r.Active, 0);
    EXPECT_EQ(r.RegId, -1);
    EXPECT_STREQ(r.SubName, "dura");
    ASSERT_EQ(restarted.Regist(Durable("dura", "T1"), kernel_, &other), 0);
    const std::optional<ConsumerTarget> target = restarted.Target(other);
    ASSERT_TRUE(target);
    // An equal time means the consumer got the old kernel subscription back; a new one would carry
    // a higher number.
    EXPECT_EQ(target->subId.time, r.SubId.time);
    // The consumer has to leave first, since Unsubscribe refuses while one is attached.
    // Unsubscribe then ends the kernel subscription and clears the record in the file.
    ASSERT_EQ(restarted.Unregist(other, kernel_), 0);
    ASSERT_EQ(restarted.Unsubscribe("dura", kernel_), 0);
    EXPECT_TRUE(kernel_.live.empty());
    EXPECT_EQ(FileRecord(0).InUse, 0);
    EXPECT_STREQ(FileRecord(0).SubName, "");
    EXPECT_EQ(restarted.Unsubscribe("dura", kernel_), -1);
    EXPECT_TRUE(Logged("The subscription is not existent, subscription name=dura"));
}

TEST_F(ConsumerRegTest, ADurableSubscriptionMovesToAnotherTopicWhenNoConsumerUsesIt) {
    ASSERT_EQ(Start(reg_), 0);
    int id = -1;
    ASSERT_EQ(reg_.Regist(Durable("moving", "T1"), kernel_, &id), 0);
    ASSERT_EQ(reg_.Unregist(id, kernel_), 0);
    ASSERT_EQ(reg_.Regist(Durable("moving", "T2"), kernel_, &id), 0);
    // The move made ZT2#102, and a count of one shows that ZT1#101 was unsubscribed and not left
    // behind in the kernel.
    ASSERT_EQ(kernel_.live.size(), 1u);
    EXPECT_EQ(kernel_.live[0].rfind("ZT2#", 0), 0u);
    // The whole file is searched, so the test does not depend on which record the moved
    // subscription lands in.
    DuraSubTable file{};
    ASSERT_TRUE(DecodeSubMap(ReadFile(DuraPath()), file));
    int inUse = 0;
    for (const JmsSubRecord& r : file)
        if (r.InUse == 1) {
            ++inUse;
            EXPECT_STREQ(r.TopicName, "T2");
        }
    EXPECT_EQ(inUse, 1);
}

// A broker killed while it writes subscriptions leaves a file that loads,
// holding every subscription it had reported made.
TEST_F(ConsumerRegTest, AKilledWriterLeavesAFileThatLoadsWithEverySubscriptionMade) {
    ASSERT_EQ(Start(reg_), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = nodefix::StartChild([&] {
        close(fds[0]);
        for (int i = 0;; ++i) {
            int id = -1;
            // Names wrap at kDuraSubCount, so a long run attaches to earlier subscriptions again
            // instead of running out of records.
            if (reg_.Regist(Durable(("k" + std::to_string(i % kDuraSubCount)).c_str(), "T1"), kernel_, &id) != 0) _exit(3);
            if (reg_.Unregist(id, kernel_) != 0) _exit(4);
            // The number goes out only after Regist and Unregist have returned, so reading i
            // proves that subscription k<i> was reported made. A write this small to a pipe is
            // never split.
            if (write(fds[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(5);
        }
    });
    // Without this close the parent would itself hold the pipe open for writing, and the last read
    // loop would wait forever instead of seeing the end.
    close(fds[1]);
    int made = -1, n = 0;
    for (int reads = 0; reads < 40 && read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n); ++reads) made = n;
    kill(child, SIGKILL);
    nodefix::WaitChild(child);
    // What the writer reported before the kill reached it: on a loaded
    // machine it goes on for a while after the reads above.
    while (read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) made = n;
    close(fds[0]);
    ASSERT_GE(made, 0);
    ConsumerRegistry after;
    ASSERT_EQ(Start(after), 0) << ErrLog();
    const DuraSubTable records = after.DurableRecords();
    int inUse = 0;
    for (const JmsSubRecord& r : records) inUse += r.InUse;
    // Numbers start at 0, so made = 39 means at least 40 records in use. The kill may fall after
    // the next subscription is stored but before it is reported; the upper bound of 42 allows for
    // that and one more.
    EXPECT_GE(inUse, made + 1);
    EXPECT_LE(inUse, made + 3);
    // The writer started with an empty table and made its subscriptions in order, so k<i> is
    // expected in record i.
    for (int i = 0; i <= made; ++i) {
        int id = -1;
        ASSERT_EQ(after.Regist(Durable(("k" + std::to_string(i)).c_str(), "T1"), kernel_, &id), 0) << i;
        EXPECT_EQ(after.DurableRecords()[static_cast<std::size_t>(i)].SubId.time, records[static_cast<std::size_t>(i)].SubId.time)
            << "re-attached to the subscription made before the kill";
    }
}

TEST_F(ConsumerRegTest, QueueReceiversNameTheirQueue) {
    ASSERT_EQ(Start(reg_), 0);
    int id = -1;
    ASSERT_EQ(reg_.Regist({"RQ", kConsumerQueue, "", "JMSCorrelationID=1,2,3", 5}, kernel_, &id), 0);
    const std::optional<ConsumerTarget> target = reg_.Target(id);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind, kConsumerQueue);
    EXPECT_STREQ(target->queue.ZorQueueName, "ZQ");
    EXPECT_FALSE(reg_.Target(-1));
    EXPECT_FALSE(reg_.Target(kRegItemCount));
    // The three empty results differ: two ids are out of range, while id + 1 is a valid item that
    // nobody has registered.
    EXPECT_FALSE(reg_.Target(id + 1));
}

}  // namespace
