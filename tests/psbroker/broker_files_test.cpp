// zor_topic and zor_sub: their bytes, what a restart restores from them, and
// what a damaged or half-replaced pair gives.
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "broker_test_util.h"
#include "kernel/app_codes.h"
#include "psbroker/topic_files.h"
#include "psbroker/topic_reload.h"
#include "zor/zor_test_util.h"

namespace brokertest {
namespace {

template <class T>
T Field(const std::string& bytes, std::size_t offset) {
    // Copied out because the offset need not be aligned for T. There is no range check: the caller
    // must know that offset + sizeof(T) lies within the bytes.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

SubRecord RecordOf(const std::string& file, int i) {
    // Record i ends where record i + 1 begins, so the file must reach that offset. A short file
    // fails the test and gives a zeroed record, as ADD_FAILURE does not stop the function and the
    // copy would read past the end.
    if (file.size() < static_cast<std::size_t>(SubRecordFileOffset(i + 1))) {
        ADD_FAILURE() << "zor_sub of " << file.size() << " bytes has no record " << i;
        return SubRecord{};
    }
    return Field<SubRecord>(file, static_cast<std::size_t>(SubRecordFileOffset(i)));
}

// Ids handed from a child to later children and the test process.
void KeepIds(const std::string& path, std::initializer_list<ZORMSG_ID> ids) {
    // The ids lie back to back as raw bytes, with no count in front, so KeptId finds number i at i
    // times the size of one.
    std::string bytes;
    for (const ZORMSG_ID& id : ids) bytes.append(reinterpret_cast<const char*>(&id), sizeof id);
    zortest::WriteFile(path, bytes);
}

ZORMSG_ID KeptId(const std::string& path, int i) {
    return Field<ZORMSG_ID>(FileBytes(path), sizeof(ZORMSG_ID) * static_cast<std::size_t>(i));
}

// The index of the shared record with this id, -1 when none.
int RecordWithId(const ZORMSG_ID& id) {
    const TopicTree tree = SharedTree();
    // Free records are passed over, so an id left behind in one is not taken for a live
    // subscription. Where several records share an id, the lowest index is returned.
    for (int i = 0; i < tree.subCount; ++i)
        if (tree.subs[i].TopicIdx >= 0 && SameMsgId(tree.subs[i].MsgId, id)) return i;
    return -1;
}

TEST_F(BrokerTest, FilesHoldTheTablesAtTheirOffsets) {
    InBroker([] {
        const TopicTree tree = SharedTree();
        const std::string topic = FileBytes(TopicFilePath());
        // A head of 32 bytes and 20 nodes of 188 make 3792. The sizes and offsets are written out
        // as numbers, so a changed struct layout fails here instead of moving both sides of the
        // comparison together.
        ASSERT_EQ(topic.size(), 32u + 188u * 20u);
        EXPECT_EQ(std::memcmp(topic.data(), tree.top, 32), 0);
        for (int i = 0; i < tree.nodeCount; ++i) {
            const std::size_t at = static_cast<std::size_t>(TopicNodeFileOffset(i));
            EXPECT_EQ(std::string(topic.data() + at + 8), tree.nodes[i].TopicName) << i;
            EXPECT_EQ(Field<int32_t>(topic, at + 108), tree.nodes[i].FatherIdx) << i;
            EXPECT_EQ(Field<uint8_t>(topic, at + 144), tree.nodes[i].LeafFlag) << i;
        }
        // No head here: 20 records of 76 bytes, 1520 in all.
        ASSERT_EQ(FileBytes(SubFilePath()).size(), 76u * 20u);

        ZORMSG_INFO sub{}, transient{};
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/weather", .expiry = 500, .persist = 1}, &sub),
                  kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock"}, &transient), kAnsSubOk);
        const int r = RecordWithId(sub.MsgId);
        ASSERT_GE(r, 0);
        std::string file = FileBytes(SubFilePath());
        const std::size_t at = static_cast<std::size_t>(SubRecordFileOffset(r));
        // The id takes bytes 8 to 15 of the record: four for time, two for id, two for rgsLoc. The
        // queue name follows at 16.
        EXPECT_EQ(Field<int32_t>(file, at + 8), sub.MsgId.time);
        EXPECT_EQ(Field<uint16_t>(file, at + 12), sub.MsgId.id);
        EXPECT_EQ(Field<uint16_t>(file, at + 14), sub.MsgId.rgsLoc);
        EXPECT_EQ(std::string(file.data() + at + 16), kSubQ);
        EXPECT_EQ(Field<int32_t>(file, at + 60), 1);
        EXPECT_EQ(Field<int32_t>(file, at + 64), 500);
        EXPECT_GT(Field<int32_t>(file, at + 68), 0);
        // The last four bytes of the 76. They hold the node's index in the shared tree, so this
        // file can only be read together with the topic file written for the same tree.
        EXPECT_EQ(Field<int32_t>(file, at + 72), SharedTree().subs[r].TopicIdx);
        // A non-persistent subscription is not written.
        EXPECT_EQ(RecordOf(file, RecordWithId(transient.MsgId)).TopicIdx, kSubRecordFree);

        ASSERT_EQ(Serve({AQCMD_DELSUB, "news/weather", kSubQ, 0, sub.MsgId}), kAnsDelSubOk);
        // The record is freed at its own index r; the file keeps a place for each record, used or
        // not.
        EXPECT_EQ(RecordOf(FileBytes(SubFilePath()), r).TopicIdx, kSubRecordFree);
    });
}

TEST_F(BrokerTest, RestartRestoresPersistentSubscriptionsWithTheTimeLeft) {
    const std::string kept = MsgFile("ids");
    InBroker([&] {
        ZORMSG_INFO a{}, b{}, c{};
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/sport", .expiry = 100, .persist = 1}, &a), kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/*", .queue = kSubQ2, .persist = 1}, &b), kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock"}, &c), kAnsSubOk);
        KeepIds(kept, {a.MsgId, b.MsgId, c.MsgId});
    });
    const ZORMSG_ID timed = KeptId(kept, 0), forever = KeptId(kept, 1), transient = KeptId(kept, 2);
    // The next start, 30 seconds after the subscription (its file record says
    // when it began).
    const int32_t later = static_cast<int32_t>(std::time(nullptr)) + 30;
    for (int start = 0; start < 2; ++start) {
        InNode([&] {
            ASSERT_EQ(ReLoadTopicTbl(later), 0);
            EXPECT_EQ(SubsWithId(forever), 3);
            EXPECT_EQ(SubsWithId(transient), 0);
            const int r = RecordWithId(timed);
            ASSERT_GE(r, 0);
            // Taken off once, whatever the number of starts at that time.
            const SubRecord& restored = SharedTree().subs[r];
            // Of the 100 seconds, 30 have passed, which leaves 70. If the clock moved on a second
            // between the subscription and the reading of the time above, 31 have passed and 69
            // are left.
            EXPECT_GE(restored.Expiry, 69);
            EXPECT_LE(restored.Expiry, 70);
            // The start time moves along with the time left, in memory and in the file. The second
            // start at the same time then finds 0 seconds passed; with the old start time it would
            // take the 30 off again and leave about 40.
            EXPECT_EQ(restored.BegTime, later);
            EXPECT_EQ(RecordOf(FileBytes(SubFilePath()), r).BegTime, later);
        }, kPrgPsBroker);
    }
    // Run out by a later start.
    InNode([&] {
        // At most 70 seconds were left, counted from the moved start time, so 70 more use them up.
        // The subscription without an expiry stays.
        ASSERT_EQ(ReLoadTopicTbl(later + 70), 0);
        EXPECT_EQ(SubsWithId(timed), 0);
        EXPECT_EQ(SubsWithId(forever), 3);
    }, kPrgPsBroker);
}

TEST_F(BrokerTest, DamagedRecordsAreSkipped) {
    InBroker([] { ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .persist = 1}), kAnsSubOk); });
    std::string file = FileBytes(MsgFile("zor_sub"));
    SubRecord bad = RecordOf(file, 0);
    ASSERT_GE(bad.TopicIdx, 0);
    for (const int32_t topicIdx : {5000, -7}) {
        SubRecord copy = bad;
        copy.TopicIdx = topicIdx;
        // Byte 76 is where the second record starts. The good first record stays as it was, so a
        // count of 1 shows both that the bad one was skipped and that it did not cost its
        // neighbour.
        std::memcpy(file.data() + 76, &copy, sizeof copy);
        zortest::WriteFile(MsgFile("zor_sub"), file);
        InNode([] {
            ASSERT_EQ(ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))), 0);
            EXPECT_EQ(SubsInUse(), 1);
        }, kPrgPsBroker);
        // Read again, so the next bad index goes into the file as this start left it.
        file = FileBytes(MsgFile("zor_sub"));
    }
    EXPECT_NE(node_.SysLog().find("names TopicIdx 5000 of 20 nodes, skipped"), std::string::npos);

    // Every record free: nothing restored.
    SubRecord freeRecord{};
    freeRecord.TopicIdx = kSubRecordFree;
    std::string empty;
    for (int i = 0; i < 20; ++i) empty.append(reinterpret_cast<const char*>(&freeRecord), sizeof freeRecord);
    zortest::WriteFile(MsgFile("zor_sub"), empty);
    InNode([] {
        ASSERT_EQ(ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))), 0);
        EXPECT_EQ(SubsInUse(), 0);
    }, kPrgPsBroker);
}

TEST_F(BrokerTest, InterruptedReplacementIsCompletedOrDropped) {
    // A pair with one subscription (old) and one with another (new).
    InBroker([&] {
        ZORMSG_INFO first{}, second{};
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .persist = 1}, &first), kAnsSubOk);
        // The old image is saved while only the first subscription exists. It is then deleted
        // before the second is made, so each image holds exactly one and the id found later tells
        // which image was used.
        zortest::WriteFile(MsgFile("old.sub"), FileBytes(SubFilePath()));
        ASSERT_EQ(Serve({AQCMD_DELSUB, "stock", kSubQ, 0, first.MsgId}), kAnsDelSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/sport", .persist = 1}, &second), kAnsSubOk);
        KeepIds(MsgFile("ids"), {first.MsgId, second.MsgId});
    });
    // The topic file is the same for both: the tree did not change.
    const std::string topic = FileBytes(MsgFile("zor_topic")), oldSub = FileBytes(MsgFile("old.sub")),
                      newSub = FileBytes(MsgFile("zor_sub"));
    const ZORMSG_ID oldId = KeptId(MsgFile("ids"), 0), newId = KeptId(MsgFile("ids"), 1);
    // The subscription image decides. The states show it being written last, so when it is there
    // the new pair is whole and gets completed, even if the topic image was already renamed. A
    // topic image alone is dropped and the old pair stands.
    const struct {
        const char* state;
        bool topicBak, subBak;  // what the crash left
        bool restoresNew;
    } cases[] = {
        {"new topic image written, sub image not", true, false, false},
        {"both images written, none renamed", true, true, true},
        {"topic renamed, sub image not yet", false, true, true},
    };
    for (const auto& c : cases) {
        // Put back for each case, since a completed replacement leaves the new subscription in
        // this file.
        zortest::WriteFile(MsgFile("zor_sub"), oldSub);
        if (c.topicBak) zortest::WriteFile(MsgFile("zor_topic_bak"), topic);
        if (c.subBak) zortest::WriteFile(MsgFile("zor_sub_bak"), newSub);
        InNode([&] {
            ASSERT_EQ(ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))), 0);
            EXPECT_EQ(SubsWithId(c.restoresNew ? newId : oldId), 1) << c.state;
            // Just one in use: the two images are never merged.
            EXPECT_EQ(SubsInUse(), 1) << c.state;
        }, kPrgPsBroker);
        // Neither image may stay, whichever way the case went: a subscription image left over
        // would be taken up again by the next start.
        EXPECT_FALSE(std::filesystem::exists(MsgFile("zor_topic_bak"))) << c.state;
        EXPECT_FALSE(std::filesystem::exists(MsgFile("zor_sub_bak"))) << c.state;
    }
}

TEST(BrokerRestore, TopicsGoneFromTheConfigurationAreNotRestored) {
    std::string topic, sub;
    {
        kerneltest::KernelNode before(
            PubSubConfig(20, "[TopicRecord]\nTopicName = news/weather\n[TopicRecord]\nTopicName = stock\n"));
        ASSERT_TRUE(before.ok());
        ASSERT_EQ(before.Run([&] {
            kerneltest::Register(0);
            ASSERT_EQ(ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))), 0);
            ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/weather", .persist = 1}), kAnsSubOk);
            ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .persist = 1}), kAnsSubOk);
        }, kPrgPsBroker), 0) << before.SysLog();
        // The node lives only to the end of this block, so its files are carried on in strings.
        topic = FileBytes(before.root() + "/msg/zor_topic");
        sub = FileBytes(before.root() + "/msg/zor_sub");
        ASSERT_FALSE(topic.empty());
    }

    // "stock" now comes first in the tree, and "news" is gone.
    kerneltest::KernelNode after(PubSubConfig(20, "[TopicRecord]\nTopicName = stock\n"));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.Run([&] {
        // The old files must be in place before the load, which restores from them.
        zortest::WriteFile(TopicFilePath(), topic);
        zortest::WriteFile(SubFilePath(), sub);
        ASSERT_EQ(ReLoadTopicTbl(static_cast<int32_t>(std::time(nullptr))), 0);
        const TopicTree tree = SharedTree();
        // Saved indexes count the nodes of the old tree, so a subscription has to be carried over
        // by topic name. Of the two saved, "news/weather" has no node any more and is left out;
        // "stock" must land on the node of that name, wherever it now is.
        ASSERT_EQ(SubsInUse(), 1);
        for (int i = 0; i < tree.subCount; ++i)
            if (tree.subs[i].TopicIdx >= 0) {
                EXPECT_STREQ(tree.nodes[tree.subs[i].TopicIdx].TopicName, "stock");
            }
    }, kPrgPsBroker), 0) << after.SysLog();
}

}  // namespace
}  // namespace brokertest
