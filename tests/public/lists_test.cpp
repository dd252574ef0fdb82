// Index-linked lists over a packed record array.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "public/lists.h"

namespace {

// Records of 13 bytes with the link words at offset 5: odd strides and
// unaligned links, as packed shared tables have them.
constexpr int kRecordSize = 13;
// The two 4-byte link words take bytes 5 to 12 and so end exactly with the 13-byte record. The key
// takes bytes 0 to 3, and byte 4 belongs to neither. Moving the links further back would need a
// larger kRecordSize.
constexpr int kLinkOffset = 5;
constexpr int kKeyOffset = 0;
constexpr int kKeyLength = 4;

// Link words are read and written through memcpy because they are unaligned: the first word of
// record 1 starts at byte 13 + 5 = 18, so a plain int32_t access would be undefined behaviour.
// Indexes are not checked here, so a test must stay below the count it gave the constructor.
class Table {
public:
    // The 0xAA fill makes untouched bytes recognisable: a zero or a valid link found later must
    // have been written by the routine under test or by the test itself.
    explicit Table(int count) : bytes_(static_cast<size_t>(count) * kRecordSize, 0xAA) {}

    void* base() { return bytes_.data(); }

    // Word 0 is the next link of a single list. In a double list the next link is word 1 and word
    // 0 points back, which is why Walk is told which word to follow.
    int32_t Word(int index, int word) const {
        int32_t value;
        std::memcpy(&value, &bytes_[index * kRecordSize + kLinkOffset + 4 * word], 4);
        return value;
    }
    void SetWord(int index, int word, int32_t value) {
        std::memcpy(&bytes_[index * kRecordSize + kLinkOffset + 4 * word], &value, 4);
    }
    // The array reference accepts just a literal of four characters plus its NUL. The NUL is not
    // copied, so byte 4 of the record keeps its old value.
    void SetKey(int index, const char (&key)[kKeyLength + 1]) {
        std::memcpy(&bytes_[index * kRecordSize + kKeyOffset], key, kKeyLength);
    }
    bool AllZero() const {
        for (auto b : bytes_)
            if (b != 0) return false;
        return true;
    }

private:
    std::vector<unsigned char> bytes_;
};

// Gives a list with no members yet and touches no record, unlike NullLinkInit, which links the
// whole array. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
LinkHead WorkHead(int limit) {
    LinkHead head;
    EXPECT_EQ(0, LinkHeadInit(&head, limit, kRecordSize, kLinkOffset));
    return head;
}

// The indexes met walking the list's next words from Head.
std::vector<int> Walk(const Table& table, const LinkHead& head, int nextWord) {
    std::vector<int> seen;
    // The size bound ends the walk after at most 65 entries if the links form a cycle, so a
    // damaged list fails the comparison instead of hanging the test.
    for (int at = head.Head; at != kNoLink && seen.size() <= 64; at = table.Word(at, nextWord))
        seen.push_back(at);
    return seen;
}

// Compares the whole head rather than chosen fields, so a refused call that changed even a counter
// such as Max or Min is noticed.
bool SameHead(const LinkHead& a, const LinkHead& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(LinkHeadInitTest, SetsAnEmptyListAndLeavesTheArray) {
    LinkHead head;
    // Starting from a nonzero pattern shows that each field is really set; on fresh memory a
    // forgotten Num or Max could be zero by chance.
    std::memset(&head, 0x55, sizeof head);
    ASSERT_EQ(0, LinkHeadInit(&head, 7, kRecordSize, kLinkOffset));
    EXPECT_EQ(kNoLink, head.Head);
    EXPECT_EQ(kNoLink, head.Tail);
    EXPECT_EQ(0, head.Num);
    EXPECT_EQ(0, head.Max);
    EXPECT_EQ(0, head.Min);
    EXPECT_EQ(7, head.Limit);
    EXPECT_EQ(kRecordSize, head.Size);
    EXPECT_EQ(kLinkOffset, head.Ptr);
    EXPECT_EQ(-1, LinkHeadInit(nullptr, 7, kRecordSize, kLinkOffset));
    EXPECT_EQ(-1, LinkHeadGetNum(nullptr));
    EXPECT_EQ(-1, SingleLinkGetHead(nullptr));
    EXPECT_EQ(-1, DoubleLinkGetTail(nullptr));
}

TEST(NullLinkInitTest, BuildsAFreeListWhoseMinRecordsTheFewestFree) {
    Table table(5);
    LinkHead head;
    ASSERT_EQ(0, NullLinkInit(table.base(), &head, 5, kRecordSize, kLinkOffset));
    EXPECT_EQ(0, head.Head);
    // The free list has five members but no tail. It is used as a stack from its head, and
    // appending to it is refused, as a later test checks.
    EXPECT_EQ(kNoLink, head.Tail);
    EXPECT_EQ(5, head.Num);
    EXPECT_EQ(5, head.Max);
    EXPECT_EQ(5, head.Min);
    // Each record links to its successor, so record 0 holds 1 and record 3 holds 4, and the last
    // one holds the end mark.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, kNoLink}),
              (std::vector<int>{table.Word(0, 0), table.Word(1, 0), table.Word(2, 0),
                                table.Word(3, 0), table.Word(4, 0)}));
    // Word 1 is not part of a single list, so it shows the plain result of the clearing: zero, not
    // kNoLink and not the 0xAA fill.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, table.Word(i, 1)) << "record not zeroed: " << i;

    EXPECT_EQ(0, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(1, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(2, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(2, head.Num);
    // Min is a low-water mark. Three removals take Num from 5 to 2 and Min follows; giving record
    // 1 back raises Num to 3 while Min stays at 2, and Max stays at 5.
    EXPECT_EQ(2, head.Min);
    EXPECT_EQ(1, SingleLinkAddToHead(table.base(), &head, 1));
    EXPECT_EQ(3, head.Num);
    EXPECT_EQ(2, head.Min);
    EXPECT_EQ(5, head.Max);
    // The returned record goes to the front and is the next to be handed out, ahead of 3 and 4,
    // which were never taken.
    EXPECT_EQ((std::vector<int>{1, 3, 4}), Walk(table, head, 0));
}

TEST(NullLinkInitTest, ZeroCountGivesAnEmptyListAndNullsAreRefused) {
    Table table(1);
    LinkHead head;
    ASSERT_EQ(0, NullLinkInit(table.base(), &head, 0, kRecordSize, kLinkOffset));
    EXPECT_EQ(kNoLink, head.Head);
    EXPECT_EQ(0, head.Num);
    // Taking from an empty list is an ordinary outcome reported with kNoLink, while the refused
    // calls below are checked against -1.
    EXPECT_EQ(kNoLink, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(-1, NullLinkInit(nullptr, &head, 1, kRecordSize, kLinkOffset));
    EXPECT_EQ(-1, NullLinkInit(table.base(), nullptr, 1, kRecordSize, kLinkOffset));
    // A link word that would not fit inside the record.
    EXPECT_EQ(-1, NullLinkInit(table.base(), &head, 1, kRecordSize, kRecordSize - 3));
}

TEST(NullLinkInitTest, ZeroesTheWholeArray) {
    Table table(3);
    LinkHead head;
    ASSERT_EQ(0, NullLinkInit(table.base(), &head, 3, kRecordSize, kLinkOffset));
    // The first link words hold 1, 2 and the end mark after the init, so they are cleared by hand.
    // The check then covers the other 27 of the 39 bytes, which NullLinkInit itself must have
    // zeroed.
    for (int i = 0; i < 3; ++i) table.SetWord(i, 0, 0);
    EXPECT_TRUE(table.AllZero());
}

TEST(NullLinkInitTest, FreeListWithoutTailCannotBeAppendedTo) {
    Table table(3);
    LinkHead head;
    ASSERT_EQ(0, NullLinkInit(table.base(), &head, 3, kRecordSize, kLinkOffset));
    // Record 0 is taken off first so that it is a proper candidate for adding. The list still has
    // members 1 and 2 but no known tail, so there is nowhere to hook the record on.
    ASSERT_EQ(0, SingleLinkRemoveHead(table.base(), &head));
    const LinkHead before = head;
    EXPECT_EQ(-1, SingleLinkAddToTail(table.base(), &head, 0));
    EXPECT_TRUE(SameHead(before, head));
    EXPECT_EQ((std::vector<int>{1, 2}), Walk(table, head, 0));
}

TEST(SingleListTest, AddsAtBothEndsAndRemovesFromTheHead) {
    Table table(6);
    LinkHead head = WorkHead(6);
    EXPECT_EQ(2, SingleLinkAddToTail(table.base(), &head, 2));
    EXPECT_EQ(2, head.Head);
    EXPECT_EQ(2, head.Tail);
    // Max is the high-water mark of Num: it rises with the first member here and reaches 3 with
    // the third.
    EXPECT_EQ(1, head.Max);
    EXPECT_EQ(4, SingleLinkAddToTail(table.base(), &head, 4));
    EXPECT_EQ(0, SingleLinkAddToHead(table.base(), &head, 0));
    EXPECT_EQ((std::vector<int>{0, 2, 4}), Walk(table, head, 0));
    EXPECT_EQ(4, SingleLinkGetTail(&head));
    EXPECT_EQ(0, DoubleLinkGetHead(&head));  // one routine under both names
    EXPECT_EQ(3, LinkHeadGetNum(&head));
    EXPECT_EQ(3, head.Max);

    EXPECT_EQ(0, SingleLinkRemoveHead(table.base(), &head));
    // A removed record's link is reset. Had it kept the old value 2, the record would still point
    // into a list it no longer belongs to.
    EXPECT_EQ(kNoLink, table.Word(0, 0));
    EXPECT_EQ(2, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(4, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(kNoLink, head.Head);
    // Removing the last member must clear the tail as well as the head; otherwise the next append
    // would link the new record behind one that has left.
    EXPECT_EQ(kNoLink, head.Tail);
    EXPECT_EQ(0, head.Num);
    // Emptying the list does not lower Max. Min has been 0 since the head was set up, so it cannot
    // show a fall here.
    EXPECT_EQ(3, head.Max);
    EXPECT_EQ(0, head.Min);

    const LinkHead empty = head;
    EXPECT_EQ(kNoLink, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_TRUE(SameHead(empty, head));
}

TEST(SingleListTest, AddToHeadOfEmptyListSetsTheTail) {
    Table table(2);
    LinkHead head = WorkHead(2);
    EXPECT_EQ(1, SingleLinkAddToHead(table.base(), &head, 1));
    // With no members before it, the record added at the head is also the last one, so the tail
    // must be set too. A list left without a tail could not be appended to.
    EXPECT_EQ(1, head.Tail);
    EXPECT_EQ(kNoLink, table.Word(1, 0));
    EXPECT_EQ(1, SingleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(kNoLink, head.Head);
    EXPECT_EQ(kNoLink, head.Tail);
}

// One removal from the list 3, 1, 5: result is the removed index, or kNoLink when the record is
// not a member; left is the order that must remain, and tail the expected last record.
struct RemoveCase {
    const char* name;
    int index;
    int result;
    std::vector<int> left;
    int tail;
};

class SingleRemoveByIndex : public testing::TestWithParam<RemoveCase> {};

TEST_P(SingleRemoveByIndex, UnlinksOrLeavesTheListAlone) {
    const RemoveCase& c = GetParam();
    Table table(6);
    LinkHead head = WorkHead(6);
    // The order differs from the index order on purpose, so code that confuses a record's index
    // with its position fails: the first member is index 3, not 0.
    for (int i : {3, 1, 5}) SingleLinkAddToTail(table.base(), &head, i);
    const LinkHead before = head;
    EXPECT_EQ(c.result, SingleLinkRemoveByIndex(table.base(), &head, c.index));
    EXPECT_EQ(c.left, Walk(table, head, 0));
    // Removing the tail is the hard case in a single list, since no link leads backwards. The
    // predecessor has to be known from the walk, so that removing 5 makes 1 the new tail.
    EXPECT_EQ(c.tail, head.Tail);
    EXPECT_EQ(static_cast<int>(c.left.size()), head.Num);
    // Index 2 is within the limit of 6 but not a member, so it tests the search and not the range
    // check. A successful removal must instead reset the link of the record that left.
    if (c.result == kNoLink) {
        EXPECT_TRUE(SameHead(before, head));
    } else {
        EXPECT_EQ(kNoLink, table.Word(c.index, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleRemoveByIndex,
    testing::Values(RemoveCase{"first", 3, 3, {1, 5}, 5},
                    RemoveCase{"middle", 1, 1, {3, 5}, 5},
                    RemoveCase{"tail", 5, 5, {3, 1}, 1},
                    RemoveCase{"notOnList", 2, kNoLink, {3, 1, 5}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SingleListTest, RemoveByIndexOfTheOnlyRecordEmptiesTheList) {
    Table table(2);
    LinkHead head = WorkHead(2);
    SingleLinkAddToTail(table.base(), &head, 1);
    // The record is head and tail at once, so both ends have to be cleared in one call.
    EXPECT_EQ(1, SingleLinkRemoveByIndex(table.base(), &head, 1));
    EXPECT_EQ(kNoLink, head.Head);
    EXPECT_EQ(kNoLink, head.Tail);
    EXPECT_EQ(0, head.Num);
}

TEST(DoubleListTest, KeepsBothDirectionsAndLeavesMinAlone) {
    Table table(6);
    LinkHead head = WorkHead(6);
    EXPECT_EQ(2, DoubleLinkAddToHead(table.base(), &head, 2));
    EXPECT_EQ(2, head.Tail);
    EXPECT_EQ(4, DoubleLinkAddToTail(table.base(), &head, 4));
    EXPECT_EQ(0, DoubleLinkAddToHead(table.base(), &head, 0));
    EXPECT_EQ(5, DoubleLinkAddToTail(table.base(), &head, 5));
    // The four additions build the order step by step: 2, then 2 4, then 0 2 4, then 0 2 4 5. The
    // walk follows word 1; the calls below check the backward links.
    EXPECT_EQ((std::vector<int>{0, 2, 4, 5}), Walk(table, head, 1));
    EXPECT_EQ(kNoLink, DoubleLinkGetPreNode(table.base(), &head, 0));
    EXPECT_EQ(0, DoubleLinkGetPreNode(table.base(), &head, 2));
    EXPECT_EQ(4, DoubleLinkGetNextNode(table.base(), &head, 2));
    EXPECT_EQ(kNoLink, DoubleLinkGetNextNode(table.base(), &head, 5));
    EXPECT_EQ(5, SingleLinkGetTail(&head));
    EXPECT_EQ(4, head.Max);

    // Taking out a middle record must join its neighbours in both directions, so 4 now has 0
    // before it. Both links of record 2 are reset, which marks it as belonging to no list.
    EXPECT_EQ(2, DoubleLinkRemoveByIndex(table.base(), &head, 2));
    EXPECT_EQ(kNoLink, table.Word(2, 0));
    EXPECT_EQ(kNoLink, table.Word(2, 1));
    EXPECT_EQ(0, DoubleLinkGetPreNode(table.base(), &head, 4));
    EXPECT_EQ(5, DoubleLinkRemoveTail(table.base(), &head));
    EXPECT_EQ(4, head.Tail);
    // The new tail must lose its forward link; otherwise a walk would run on into record 5, which
    // has just been removed.
    EXPECT_EQ(kNoLink, DoubleLinkGetNextNode(table.base(), &head, 4));
    EXPECT_EQ(0, DoubleLinkRemoveHead(table.base(), &head));
    // The new head must likewise lose its backward link to record 0. Record 4 is now alone, with
    // kNoLink on both sides.
    EXPECT_EQ(kNoLink, DoubleLinkGetPreNode(table.base(), &head, 4));
    EXPECT_EQ(4, DoubleLinkRemoveByIndex(table.base(), &head, 4));
    EXPECT_EQ(kNoLink, head.Head);
    EXPECT_EQ(kNoLink, head.Tail);
    EXPECT_EQ(0, head.Num);
    EXPECT_EQ(4, head.Max);
    EXPECT_EQ(0, head.Min);

    // With the list empty, each kind of removal has to report kNoLink and leave the counters
    // alone; a Num driven below zero would show up in the comparison.
    const LinkHead empty = head;
    EXPECT_EQ(kNoLink, DoubleLinkRemoveHead(table.base(), &head));
    EXPECT_EQ(kNoLink, DoubleLinkRemoveTail(table.base(), &head));
    EXPECT_EQ(kNoLink, DoubleLinkRemoveByIndex(table.base(), &head, 1));
    EXPECT_TRUE(SameHead(empty, head));
}

TEST(DoubleListTest, RemoveByIndexOfARecordOffTheListChangesNothing) {
    Table table(4);
    LinkHead head = WorkHead(4);
    DoubleLinkAddToTail(table.base(), &head, 0);
    DoubleLinkAddToTail(table.base(), &head, 1);
    // Record 3 left some other list: both its links say "none".
    table.SetWord(3, 0, kNoLink);
    table.SetWord(3, 1, kNoLink);
    const LinkHead before = head;
    // A sole member also has kNoLink on both sides, so the links alone cannot tell the two cases
    // apart. Treating record 3 as a sole member would clear Head and Tail and lose records 0 and
    // 1.
    EXPECT_EQ(kNoLink, DoubleLinkRemoveByIndex(table.base(), &head, 3));
    EXPECT_TRUE(SameHead(before, head));
    EXPECT_EQ((std::vector<int>{0, 1}), Walk(table, head, 1));
}

// Index Limit (one past the last record) and -1 are refused by every call
// that takes an index, before anything changes.
TEST(ListArgumentsTest, IndexOutOfRangeAndNullsAreRefused) {
    Table table(3);
    LinkHead head = WorkHead(3);
    SingleLinkAddToTail(table.base(), &head, 0);
    using Call = std::function<int(void*, LinkHead*, int)>;
    // These routines share the form base, head, index, so one loop can put the same bad arguments
    // to each of them; the name identifies the one that failed.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"SingleLinkAddToHead", SingleLinkAddToHead},
        {"SingleLinkAddToTail", SingleLinkAddToTail},
        {"SingleLinkRemoveByIndex", SingleLinkRemoveByIndex},
        {"DoubleLinkAddToHead", DoubleLinkAddToHead},
        {"DoubleLinkAddToTail", DoubleLinkAddToTail},
        {"DoubleLinkRemoveByIndex", DoubleLinkRemoveByIndex},
        {"DoubleLinkGetNextNode", DoubleLinkGetNextNode},
        {"DoubleLinkGetPreNode", DoubleLinkGetPreNode},
    };
    for (const auto& [name, call] : calls) {
        const LinkHead before = head;
        // With a limit of 3 the valid indexes are 0 to 2, so 3 is the first one refused at the
        // upper end.
        EXPECT_EQ(-1, call(table.base(), &head, 3)) << name << " index Limit";
        EXPECT_EQ(-1, call(table.base(), &head, -1)) << name << " index -1";
        // The null checks use index 1, which is in range, so the refusal is due to the pointer and
        // not to the index.
        EXPECT_EQ(-1, call(nullptr, &head, 1)) << name << " null base";
        EXPECT_EQ(-1, call(table.base(), nullptr, 1)) << name << " null head";
        EXPECT_TRUE(SameHead(before, head)) << name;
    }
    EXPECT_EQ(-1, SingleLinkRemoveHead(nullptr, &head));
    EXPECT_EQ(-1, DoubleLinkRemoveTail(table.base(), nullptr));
    // A routine that returns an address signals the same refusal with a null pointer instead of
    // -1.
    EXPECT_EQ(nullptr, GetLinkNodePtr(table.base(), &head, 3));
}

TEST(ListAddressTest, PointsIntoTheRecord) {
    Table table(3);
    LinkHead head = WorkHead(3);
    auto* base = static_cast<char*>(table.base());
    // The link address is index times record size plus the link offset, here 2 * 13 + 5 = 31 bytes
    // from the base.
    EXPECT_EQ(base + 2 * kRecordSize + kLinkOffset, GetLinkNodePtr(base, &head, 2));
    // For a key the caller's offset replaces the link offset: 13 + 3 = 16 bytes from the base.
    EXPECT_EQ(base + kRecordSize + 3, GetLinkKeyPtr(base, &head, 1, 3));
}

// Runs each search test on both kinds of list, false for single and true for double. Add and
// Search pick the matching routines, so both kinds are held to the same results.
class ListSearchTest : public testing::TestWithParam<bool> {
protected:
    ListSearchTest() : table_(5), head_(WorkHead(5)) {
        table_.SetKey(0, "AAAA");
        table_.SetKey(1, "BBBB");
        table_.SetKey(2, "CCCC");
        table_.SetKey(3, "BBBB");
        table_.SetKey(4, "DDDD");
        // Record 3 comes before record 1 and both hold BBBB, so the two possible orders give
        // different answers: following the links finds 3, scanning the array would find 1.
        for (int i : {0, 3, 1, 2}) Add(i);  // 4 stays off the list
    }
    bool Double() const { return GetParam(); }
    int Add(int i) {
        return Double() ? DoubleLinkAddToTail(table_.base(), &head_, i)
                        : SingleLinkAddToTail(table_.base(), &head_, i);
    }
    int Search(int keyOffset, const void* data, int length) {
        return Double() ? DoubleLinkSearchByKeyData(table_.base(), &head_, keyOffset, data, length)
                        : SingleLinkSearchByKeyData(table_.base(), &head_, keyOffset, data, length);
    }

    Table table_;
    LinkHead head_;
};

TEST_P(ListSearchTest, FindsTheFirstMatchInListOrder) {
    EXPECT_EQ(3, Search(kKeyOffset, "BBBB", kKeyLength));
    // The length sets how much is compared, so two characters match the start of the longer key
    // CCCC.
    EXPECT_EQ(2, Search(kKeyOffset, "CC", 2));
    EXPECT_EQ(kNoLink, Search(kKeyOffset, "DDDD", kKeyLength));  // off the list
    EXPECT_EQ(kNoLink, Search(kKeyOffset, "ZZZZ", kKeyLength));
}

TEST_P(ListSearchTest, BadArgumentsGiveMinusOne) {
    EXPECT_EQ(-1, Search(kKeyOffset, "BBBB", 0));
    EXPECT_EQ(-1, Search(kKeyOffset, "BBBB", -3));
    EXPECT_EQ(-1, Search(kKeyOffset, nullptr, kKeyLength));
    EXPECT_EQ(-1, Search(-1, "BBBB", kKeyLength));
    // The offset is 11 and the length 4, so the key would end at byte 15 of a 13-byte record and
    // read into the next one.
    EXPECT_EQ(-1, Search(kRecordSize - 2, "BBBB", kKeyLength));  // key beyond the record
}

// A list whose links were corrupted into a cycle must not hang a walker.
TEST_P(ListSearchTest, CorruptCycleEndsTheWalk) {
    const int nextWord = Double() ? 1 : 0;
    // Record 2 is the last member, so linking it to 0 closes the ring 0, 3, 1, 2, 0. No record
    // holds ZZZZ, so nothing ends the search early, and the damage gives -1 like a bad argument.
    table_.SetWord(2, nextWord, 0);
    EXPECT_EQ(-1, Search(kKeyOffset, "ZZZZ", kKeyLength));
    // Following this link would read at byte 17 * 13 = 221 of a 65-byte table, so the link must be
    // checked against Limit before it is used.
    table_.SetWord(2, nextWord, 17);  // beyond Limit
    EXPECT_EQ(-1, Search(kKeyOffset, "ZZZZ", kKeyLength));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListSearchTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Double" : "Single"; });

}  // namespace
