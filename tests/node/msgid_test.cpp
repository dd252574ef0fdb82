// Message ids: the time base and the counter of a registration slot.
#include <gtest/gtest.h>

#include "node/msgid.h"

namespace {

// A slot that has not given out an id yet: a count of -1 makes the first call start a base.
PrgRgsRow FreshRow() {
    PrgRgsRow row{};
    row.PID = -1;
    row.MsgIdTime = 0;
    row.MsgIdCount = -1;
    row.MsgIdMilli = -1;
    row.HeldChain = -1;
    return row;
}

TEST(MakeMsgId, AFreshSlotStartsABaseAndCountsFromOne) {
    PrgRgsRow row = FreshRow();
    ZORMSG_ID id{};
    MakeMsgIdAt(&id, row, 3, kMsgIdLocal, 1700012345, 678);
    // The base keeps the last five digits of the seconds, and the slot number goes above them:
    // 1700012345 gives 12345, plus 3 * 100000 is 312345.
    EXPECT_EQ(id.time, 12345 + 3 * 100000);
    EXPECT_EQ(id.id, 1);
    EXPECT_EQ(id.rgsLoc, 678);
    EXPECT_EQ(id.time / 100000, 3);  // the slot reads back from any id

    // While a base lasts only the counter moves: the new seconds and milliseconds passed here are
    // ignored.
    MakeMsgIdAt(&id, row, 3, kMsgIdLocal, 1700099999, 5);  // same base
    EXPECT_EQ(id.time, 12345 + 3 * 100000);
    EXPECT_EQ(id.id, 2);
    EXPECT_EQ(id.rgsLoc, 678);
}

TEST(MakeMsgId, TheSessionVariantAddsAThousandMilliseconds) {
    PrgRgsRow row = FreshRow();
    ZORMSG_ID id{};
    MakeMsgIdAt(&id, row, 0, kMsgIdSession, 100, 999);
    EXPECT_EQ(id.rgsLoc, 1999);
    EXPECT_EQ(id.time, 100);
}

TEST(MakeMsgId, TheCounterRunsToTheLastIdThenRenewsTheBase) {
    PrgRgsRow row = FreshRow();
    row.MsgIdTime = 500;
    row.MsgIdMilli = 1;
    // One below the last id. The first call still uses base 500 and gives 65535; the second finds
    // the counter used up, takes 900 as the new base and 2 as its milliseconds, and counts from 1
    // again.
    row.MsgIdCount = 65534;
    ZORMSG_ID id{};
    MakeMsgIdAt(&id, row, 1, kMsgIdLocal, 900, 2);
    EXPECT_EQ(id.id, 65535);
    EXPECT_EQ(id.time, 100500);
    MakeMsgIdAt(&id, row, 1, kMsgIdLocal, 900, 2);
    EXPECT_EQ(id.id, 1);
    EXPECT_EQ(id.time, 100900);
    EXPECT_EQ(id.rgsLoc, 2);
}

TEST(MakeMsgId, ADamagedCounterRenewsTheBaseInsteadOfRepeatingAnId) {
    PrgRgsRow row = FreshRow();
    row.MsgIdTime = 500;
    // A count above 65535 can't come from normal counting and would not fit an id, so it is
    // handled like a counter that has run out.
    row.MsgIdCount = 70000;
    ZORMSG_ID first{}, second{};
    MakeMsgIdAt(&first, row, 0, kMsgIdLocal, 900, 0);
    MakeMsgIdAt(&second, row, 0, kMsgIdLocal, 900, 0);
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(second.id, 2);
}

}  // namespace
