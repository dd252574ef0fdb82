#include "node/lent_vector.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A lend made inside another gets a vector of its own, and the outer one
// keeps what it held; each comes back empty with the room it grew to, so a
// step repeated for every request stops allocating once warm.
TEST(LentVectorTest, NestedLendsAreApartAndGivenBackWithTheirRoom) {
    const int* kept = nullptr;
    {
        LentVector<int> outer;
        outer->assign({1, 2, 3});
        {
            LentVector<int> inner;
            EXPECT_TRUE(inner->empty());
            inner->assign(1000, 7);
            EXPECT_NE(inner->data(), outer->data());
            kept = inner->data();
        }
        EXPECT_EQ(*outer, (std::vector<int>{1, 2, 3}));
        {
            // The inner one given back is the next lent, with its room.
            LentVector<int> again;
            EXPECT_TRUE(again->empty());
            EXPECT_GE(again->capacity(), 1000u);
            EXPECT_EQ(again->data(), kept);
        }
    }
    // Another thread has its own shelf.
    std::thread([&] {
        LentVector<int> theirs;
        EXPECT_EQ(theirs->capacity(), 0u);
    }).join();
}

// A vector a large message grew is let go when given back: the thread does
// not hold a large message's room for good.
TEST(LentVectorTest, ALargeVectorIsNotKept) {
    std::thread([] {
        {
            LentVector<char> large;
            large->resize(LentVector<char>::kKeepBytes + 1);
        }
        LentVector<char> next;
        EXPECT_EQ(next->capacity(), 0u);
    }).join();
}

}  // namespace
