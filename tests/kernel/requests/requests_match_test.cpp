// Gets and deletes on a deep queue: the ready list is walked from its head
// and the first message that matches is the one taken, wherever in the list
// it stands; a delete takes every match and keeps the order of the rest.
#include <gtest/gtest.h>

#include <string>

#include "requests_test_util.h"

namespace kerneltest {
namespace {

// RQB gets 2100 records and 2100 units below, so the 2000 fillers and the three early and late
// messages fit with 97 records to spare.
constexpr int kFillers = 2000;

// If TestConfig no longer holds the RQB text word for word, find gives npos and replace throws
// std::out_of_range, so the tests cannot run on a shallow queue unnoticed.
std::string DeepConfig() {
    std::string config = TestConfig();
    const std::string small = "QueRcvName = RQB\nQueRecordNum = 5\nQueSpaceSize = 10\n";
    const std::string deep = "QueRcvName = RQB\nQueRecordNum = 2100\nQueSpaceSize = 2100\n";
    config.replace(config.find(small), small.size(), deep);
    return config;
}

class DeepQueue : public NodeTest {
protected:
    DeepQueue() : NodeTest(DeepConfig()) {}
};

// The number is not padded, so a pattern such as filler-1* selects by leading digit and takes 1,
// 10 and 1000 alike.
std::string Filler(int i) { return "filler-" + std::to_string(i); }

// The ready names when the fillers not deleted are left, in their order.
std::string Remaining(bool (*deleted)(int)) {
    // Joined by commas just as ReadyNames joins them, so the two strings compare directly.
    std::string names;
    for (int i = 0; i < kFillers; ++i)
        if (!deleted(i)) names += (names.empty() ? "" : ",") + Filler(i);
    return names;
}

TEST_F(DeepQueue, GetsTakeTheFirstMatchFromTheHeadAndDeletesKeepTheRestInOrder) {
    InNode([] {
        Register(0);
        ASSERT_EQ(PutMsg(kRcvBuff, "early-0", "e0"), kAnsPutOk);
        for (int i = 0; i < kFillers; ++i) ASSERT_EQ(PutMsg(kRcvBuff, Filler(i).c_str(), "f"), kAnsPutOk);
        ASSERT_EQ(PutMsg(kRcvBuff, "late-0", "l0"), kAnsPutOk);
        ASSERT_EQ(PutMsg(kRcvBuff, "early-1", "e1"), kAnsPutOk);

        struct Case {
            const char* pattern;
            int answer;
            const char* data;
        };
        // The cases run in order on one queue and build on each other: ready goes 2003, 2002,
        // 2001, 2000, and the two misses leave it there.
        const Case cases[] = {
            {"early*", kAnsGetOk, "e0"},  // the head
            {"late*", kAnsGetOk, "l0"},   // behind every filler
            {"early*", kAnsGetOk, "e1"},  // the tail
            {"early*", kAnsGetNoMsg, ""},
            {"nothing*", kAnsGetNoMsg, ""},
        };
        int ready = kFillers + 3;
        for (const Case& c : cases) {
            // GetMsg writes data only on kAnsGetOk, so a fresh string per case stays empty on a
            // miss.
            std::string data;
            EXPECT_EQ(GetMsg(kRcvBuff, &data, 0, 0, c.pattern), c.answer) << c.pattern;
            EXPECT_EQ(data, c.data) << c.pattern;
            if (c.answer == kAnsGetOk) --ready;
            EXPECT_EQ(ReadyCount(kRcvBuffIdx), ready) << c.pattern;
        }
        // Taking messages from the head, from behind the fillers and from the tail must leave
        // every filler linked and in place.
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), Remaining([](int) { return false; }));

        // filler-1, filler-10..19, filler-100..199, filler-1000..1999.
        Serve(MakeDel(kRcvBuff, "filler-1*"));
        // Takes 1 + 10 + 100 + 1000 = 1111 fillers and leaves 889, so 1211 descriptors are free
        // again.
        const auto deleted = [](int i) { return std::to_string(i)[0] == '1'; };
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), Remaining(deleted));
        EXPECT_EQ(FreeRcvDes(kRcvBuffIdx), 2100 - ReadyCount(kRcvBuffIdx));

        std::string data;
        EXPECT_EQ(GetMsg(kRcvBuff, &data, 0, 0, "filler-9*"), kAnsGetOk);
        // The comma keeps filler-90 from passing for filler-9, which is the first match from the
        // head.
        EXPECT_EQ(ReadyNames(kRcvBuffIdx).find(Filler(9) + ","), std::string::npos);
        // Without a pattern the head goes, here filler-0; filler-2 follows it because filler-1 was
        // deleted.
        EXPECT_EQ(GetMsg(kRcvBuff, &data), kAnsGetOk);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx).substr(0, 9), "filler-2,");
        // 887 messages are still ready, yet both pools are full: a stored message holds no pool
        // block.
        EXPECT_EQ(FreeSndBuf(), View().Api.Head->SendBufferNum);
        EXPECT_EQ(FreeRcvBuf(), View().Api.Head->RecvBufferNum);
    });
}

TEST_F(DeepQueue, AWaitingGetterWithASelectorIsServedOnlyByItsMessage) {
    InNode([] {
        Register(1);
        // No filler matches wanted*, so the get below finds nothing in the whole list and has to
        // wait.
        for (int i = 0; i < kFillers; ++i) ASSERT_EQ(PutMsg(kRcvBuff, Filler(i).c_str(), "f"), kAnsPutOk);
        ZORMSG_INFO criteria{};
        std::strncpy(criteria.MsgName, "wanted*", sizeof criteria.MsgName - 1);
        // The getter is slot 1 while PutMsg uses slot 0, so their answers carry different types.
        APP_QUE get = MakeGet(kRcvBuff, criteria, 30, 1);
        get.QueryTime = 77;
        Serve(get);
        EXPECT_EQ(InAnswer(1).Command, -1);  // it waits

        ASSERT_EQ(PutMsg(kRcvBuff, "other", "o"), kAnsPutOk);
        EXPECT_EQ(InAnswer(1).Command, -1);
        ASSERT_EQ(PutMsg(kRcvBuff, "wanted-1", "w"), kAnsPutOk);
        const APP_QUE answer = InAnswer(1);
        ASSERT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(answer.QueryTime, 77);
        EXPECT_EQ(ReadAnswer(answer), "w");
        // The fillers and other remain; wanted-1 went to the getter and is not counted as ready.
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), kFillers + 1);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx).substr(ReadyNames(kRcvBuffIdx).size() - 6), ",other");
    });
}

}  // namespace
}  // namespace kerneltest
