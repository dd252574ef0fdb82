// The free units of a data file, handed out lowest first and given back at
// their places: a large message taken after messages of other sizes came
// and went lies in one piece of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "node/list_runs.h"
#include "node/queuefile.h"
#include "node/unit_order.h"

namespace {

constexpr int kUnits = 400;

class UnitOrderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NullLinkInit(heads_.data(), &free_, kUnits, kDataFileUnitHeadSize, 0), 0); }

    // A message of n units: its unit list, taken from the free units.
    LinkHead Take(int n) {
        LinkHead list{};
        LinkHeadInit(&list, kUnits, kDataFileUnitHeadSize, 0);
        EXPECT_GE(TakeFileUnits(heads_.data(), free_, n, list), 0);
        return list;
    }
    std::vector<int32_t> Units(const LinkHead& list) const {
        std::vector<int32_t> units;
        for (int32_t at = list.Head; at != kNoLink && units.size() <= kUnits; at = heads_[at].Next) units.push_back(at);
        return units;
    }
    void Give(const LinkHead& list) { ASSERT_TRUE(GiveFileUnits(heads_.data(), free_, Units(list))); }
    // The free list from its head, through its links.
    std::vector<int32_t> FreeOrder() const {
        std::vector<int32_t> order;
        for (int32_t at = free_.Head; at != kNoLink && order.size() <= kUnits; at = heads_[at].Prev)
            order.push_back(at);
        return order;
    }
    void ExpectFreeInOrder() const {
        const std::vector<int32_t> order = FreeOrder();
        EXPECT_EQ(static_cast<int>(order.size()), free_.Num);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
        // A free list laid out by NullLinkInit does not know its last unit.
        if (!order.empty() && free_.Tail != kNoLink) {
            EXPECT_EQ(free_.Tail, order.back());
        }
    }
    // Runs of units side by side in the file.
    static int Pieces(const std::vector<int32_t>& units) {
        int pieces = units.empty() ? 0 : 1;
        for (std::size_t k = 1; k < units.size(); ++k) pieces += units[k] != units[k - 1] + 1;
        return pieces;
    }

    std::vector<DataFileUnitHead> heads_ = std::vector<DataFileUnitHead>(kUnits);
    LinkHead free_{};
};

TEST_F(UnitOrderTest, ALargeMessageAfterSmallOnesCameAndWentLiesInOnePiece) {
    // A queue with three messages in flight at a time: 60 of 2 units, then 20
    // of 17 units, each given back when the third behind it is taken, the
    // oldest first but for every fourth, which leaves before the one ahead.
    std::deque<LinkHead> inFlight;
    int taken = 0;
    for (const int units : {2, 17}) {
        for (int m = 0; m < (units == 2 ? 60 : 20); ++m, ++taken) {
            inFlight.push_back(Take(units));
            if (inFlight.size() < 3) continue;
            const std::size_t out = taken % 4 == 0 ? 1 : 0;
            Give(inFlight[out]);
            inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(out));
            ExpectFreeInOrder();
        }
    }
    for (const LinkHead& list : inFlight) Give(list);
    ExpectFreeInOrder();
    EXPECT_EQ(free_.Num, kUnits);

    const LinkHead large = Take(65);
    EXPECT_EQ(Pieces(Units(large)), 1);
    EXPECT_EQ(Units(large).front(), 0);
}

TEST_F(UnitOrderTest, AUnitGivenBackIsTheFirstTakenAgainWhenItIsTheLowest) {
    const LinkHead first = Take(10);
    const LinkHead second = Take(10);
    EXPECT_EQ(Units(second).front(), 10);
    Give(first);
    ExpectFreeInOrder();
    EXPECT_EQ(FreeOrder().front(), 0);
    EXPECT_EQ(Units(Take(12)), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21}));
    ExpectFreeInOrder();
}

TEST_F(UnitOrderTest, AListOutOfOrderIsPutInOrderBeforeAnythingIsTaken) {
    // Every unit taken by the plain run and given back shuffled, as a stack.
    LinkHead all{};
    LinkHeadInit(&all, kUnits, kDataFileUnitHeadSize, 0);
    ASSERT_EQ(TakeRun(heads_.data(), free_, kUnits, all), 0);
    std::vector<int32_t> shuffled = Units(all);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    ASSERT_TRUE(GiveRun(heads_.data(), free_, shuffled));
    ASSERT_FALSE(std::is_sorted(FreeOrder().begin(), FreeOrder().end()));

    EXPECT_EQ(Units(Take(3)), (std::vector<int32_t>{0, 1, 2}));
    ExpectFreeInOrder();
    EXPECT_EQ(free_.Num, kUnits - 3);
}

TEST_F(UnitOrderTest, AUnitThatCannotGoBackIsLeftOutAndTheOthersGoBack) {
    Take(20);  // units 0..19 held
    const struct {
        const char* what;
        std::vector<int32_t> units;
        int32_t back;  // the one that goes back
    } cases[] = {
        {"a unit already free", {30, 5}, 5},
        {"a unit given twice", {6, 6}, 6},
        {"a unit outside the heads", {kUnits, 7}, 7},
        {"a negative unit", {-1, 8}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int num = free_.Num;
        EXPECT_FALSE(GiveFileUnits(heads_.data(), free_, c.units));
        ExpectFreeInOrder();
        EXPECT_EQ(free_.Num, num + 1);
        const std::vector<int32_t> order = FreeOrder();
        EXPECT_NE(std::find(order.begin(), order.end(), c.back), order.end());
    }
    EXPECT_EQ(FreeOrder().front(), 5);
}

TEST_F(UnitOrderTest, AListLaidOutAnewIsFollowed) {
    Take(30);
    // The same heads laid out again, as a new start of the queue does.
    ASSERT_EQ(NullLinkInit(heads_.data(), &free_, kUnits, kDataFileUnitHeadSize, 0), 0);
    EXPECT_EQ(Units(Take(4)), (std::vector<int32_t>{0, 1, 2, 3}));
    const LinkHead next = Take(4);
    EXPECT_EQ(Units(next).front(), 4);
    Give(next);
    ExpectFreeInOrder();
    EXPECT_EQ(free_.Num, kUnits - 4);
}

TEST_F(UnitOrderTest, AListThatCannotBeWalkedIsUsedAsAStack) {
    // A count that lies: the list holds fewer units than it says.
    const LinkHead held = Take(2);
    free_.Num += 5;
    const std::vector<int32_t> before = FreeOrder();
    EXPECT_TRUE(GiveFileUnits(heads_.data(), free_, Units(held)));
    std::vector<int32_t> expected = Units(held);
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(FreeOrder(), expected);
}

}  // namespace
