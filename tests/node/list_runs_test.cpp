// Runs of records moved between a free list and a message's list in one
// step: taken whole and in order or not at all, and given back in order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "node/list_runs.h"
#include "node/queuefile.h"

namespace {

// Ten records of the data-file unit heads' shape, all free, and an empty
// message list over them.
class ListRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NullLinkInit(records_.data(), &free_, 10, kDataFileUnitHeadSize, 0), 0);
        LinkHeadInit(&list_, 10, kDataFileUnitHeadSize, 0);
    }

    // The message list from its head through the engine's own walk.
    std::vector<int> ListOrder() {
        std::vector<int> order;
        for (int at = DoubleLinkGetHead(&list_); at >= 0 && order.size() <= 10;
             at = DoubleLinkGetNextNode(records_.data(), &list_, at))
            order.push_back(at);
        return order;
    }

    std::vector<DataFileUnitHead> records_ = std::vector<DataFileUnitHead>(10);
    LinkHead free_{};
    LinkHead list_{};
};

TEST_F(ListRunTest, ARunIsTakenInOrderAndAppendedToWhatTheListHolds) {
    EXPECT_EQ(TakeRun(records_.data(), free_, 3, list_), 0);
    EXPECT_EQ(TakeRun(records_.data(), free_, 2, list_), 3);
    EXPECT_EQ(ListOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list_.Tail, 4);
    EXPECT_EQ(list_.Num, 5);
    EXPECT_EQ(records_[3].Prev, 2);
    EXPECT_EQ(records_[4].Next, kNoLink);
    EXPECT_EQ(LinkHeadGetNum(&free_), 5);
    EXPECT_EQ(free_.Min, 5);
    EXPECT_EQ(SingleLinkRemoveHead(records_.data(), &free_), 5);
    // The list engine takes the run's list apart as any other.
    EXPECT_EQ(DoubleLinkRemoveTail(records_.data(), &list_), 4);
    EXPECT_EQ(DoubleLinkRemoveHead(records_.data(), &list_), 0);
    EXPECT_EQ(ListOrder(), (std::vector<int>{1, 2, 3}));
    // The last free records: the free list is left empty.
    EXPECT_EQ(TakeRun(records_.data(), free_, 4, list_), 6);
    EXPECT_EQ(free_.Head, kNoLink);
    EXPECT_EQ(LinkHeadGetNum(&free_), 0);
    EXPECT_EQ(ListOrder(), (std::vector<int>{1, 2, 3, 6, 7, 8, 9}));
}

TEST_F(ListRunTest, AFreeListThatCannotGiveTheRunLeavesBothListsAsTheyWere) {
    ASSERT_EQ(TakeRun(records_.data(), free_, 2, list_), 0);
    struct Case {
        const char* what;
        int n;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"more than the free count", 9, {}},
        {"a free list that ends before its count", 5, [&] { records_[4].Prev = kNoLink; }},
        {"a link outside the array", 5, [&] { records_[3].Prev = 77; }},
        {"a negative link", 3, [&] { records_[2].Prev = -9; }},
        {"a list over records of another size", 2, [&] { list_.Size = 8; }},
        {"a list whose tail lies outside", 2, [&] { list_.Tail = 40; }},
    };
    const std::vector<DataFileUnitHead> records = records_;
    const LinkHead free = free_;
    const LinkHead list = list_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        records_ = records;
        free_ = free;
        list_ = list;
        if (c.damage) c.damage();
        const std::vector<DataFileUnitHead> before = records_;
        const LinkHead listBefore = list_;
        EXPECT_EQ(TakeRun(records_.data(), free_, c.n, list_), kBadLinkArg);
        EXPECT_EQ(std::memcmp(&free_, &free, sizeof free), 0);
        EXPECT_EQ(std::memcmp(&list_, &listBefore, sizeof list_), 0);
        EXPECT_EQ(std::memcmp(records_.data(), before.data(), sizeof(DataFileUnitHead) * before.size()), 0);
    }
}

TEST_F(ListRunTest, ARunGivenBackIsHandedOutAgainInItsOrder) {
    ASSERT_EQ(TakeRun(records_.data(), free_, 10, list_), 0);
    const std::vector<int32_t> first = {4, 5, 6};
    ASSERT_TRUE(GiveRun(records_.data(), free_, first));
    EXPECT_EQ(free_.Tail, 6);
    const std::vector<int32_t> second = {9, 0};
    ASSERT_TRUE(GiveRun(records_.data(), free_, second));
    EXPECT_EQ(LinkHeadGetNum(&free_), 5);
    const std::vector<int32_t> outside = {1, 10};
    EXPECT_FALSE(GiveRun(records_.data(), free_, outside));
    EXPECT_EQ(LinkHeadGetNum(&free_), 5);
    for (const int expected : {9, 0, 4, 5, 6}) EXPECT_EQ(SingleLinkRemoveHead(records_.data(), &free_), expected);
    EXPECT_EQ(SingleLinkRemoveHead(records_.data(), &free_), kNoLink);
}

}  // namespace
