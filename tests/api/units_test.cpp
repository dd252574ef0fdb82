// Small pieces of the client API: the handle table behind the ZOR_ID's
// library fields, the program counters at their bounds, the answer-code
// mapping, the rebuilding of a held chain, and the message-id maker's
// reserved third field.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/answers.h"
#include "api/handles.h"
#include "api/chain_walk.h"
#include "api/prgrun.h"
#include "api/zorapi.h"
#include "kernel/app_codes.h"
#include "node/msgid.h"

namespace {

TEST(ApiHandles, StaleForeignAndWrongKindHandlesAreRefused) {
    HandleBlock block;
    const uint32_t first = NewHandle(HandleKind::Content, 10, &block);
    ASSERT_NE(first, 0u);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(block.size, 10u);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(block.data[k], 0);  // zeroed, with a zero behind
    EXPECT_EQ(LookupHandle(first, HandleKind::Content).data, block.data);
    EXPECT_EQ(LookupHandle(first, HandleKind::SubInfo).data, nullptr);
    FreeHandle(first, HandleKind::SubInfo);  // wrong kind: ignored
    EXPECT_NE(LookupHandle(first, HandleKind::Content).data, nullptr);

    FreeHandle(first, HandleKind::Content);
    EXPECT_EQ(LookupHandle(first, HandleKind::Content).data, nullptr);
    FreeHandle(first, HandleKind::Content);  // twice: ignored

    // The entry is reused under another generation: the old handle stays dead.
    const uint32_t second = NewHandle(HandleKind::Content, 4, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second & 0xffff, first & 0xffff);
    EXPECT_EQ(LookupHandle(first, HandleKind::Content).data, nullptr);
    EXPECT_NE(LookupHandle(second, HandleKind::Content).data, nullptr);
    for (uint32_t junk : {0u, 0xffffffffu, second + 1, second ^ 0x10000u})
        EXPECT_EQ(LookupHandle(junk, HandleKind::Content).data, nullptr) << junk;
    FreeHandle(second, HandleKind::Content);
    EXPECT_EQ(LiveHandleCount(), 0);
}

TEST(ApiPrgRun, CountersStopAtTheirBounds) {
    PrgRunRow row{};
    row.FNum = row.FMin = 1;
    PrgRunFreeDec(row);
    PrgRunFreeDec(row);
    EXPECT_EQ(row.FNum, 0);
    EXPECT_EQ(row.FMin, 0);
    PrgRunFreeInc(row, 1);
    PrgRunFreeInc(row, 1);
    EXPECT_EQ(row.FNum, 1);
    EXPECT_EQ(row.FMin, 0);

    // Ready and working instances share the maximum.
    PrgRunWorkInc(row, 2);
    PrgRunReadyInc(row, 2);
    PrgRunReadyInc(row, 2);
    PrgRunWorkInc(row, 2);
    EXPECT_EQ(row.WNum, 1);
    EXPECT_EQ(row.RNum, 1);
    PrgRunReadyDec(row);
    PrgRunReadyDec(row);
    PrgRunWorkDec(row);
    PrgRunWorkDec(row);
    EXPECT_EQ(row.RNum, 0);
    EXPECT_EQ(row.WNum, 0);

    row.FNum = INT16_MAX;
    PrgRunFreeInc(row, 100000);  // 16-bit counters never wrap
    EXPECT_EQ(row.FNum, INT16_MAX);
}

TEST(ApiAnswers, KernelAnswersBecomeErrorNumbers) {
    struct Case {
        int answer, put, get, del;
    };
    const std::vector<Case> cases = {
        {kAnsGetOk, 31, -1, 1},       {kAnsGetFail, 31, 31, 1},       {kAnsPutOk, 0, 31, 1},
        {kAnsGetNoMsg, 31, 41, 1},    {kAnsDelOk, 31, 31, 0},         {kAnsDelNoMsg, 31, 31, 41},
        {kAnsQueUnknown, 32, 32, 32}, {kAnsPriorUnknown, 43, 31, 43}, {kAnsSndQNoDes, 47, 31, 1},
        {kAnsSndQNoUnits, 45, 31, 1}, {kAnsRcvQNoDes, 48, 31, 1},     {kAnsRcvQNoUnits, 46, 31, 1},
        {kAnsRcvBufShort, 31, 49, 1}, {kAnsPutFail, 31, 31, 1},       {-5, 31, 31, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PutAnswerError(c.answer), c.put) << c.answer;
        EXPECT_EQ(GetAnswerError(c.answer), c.get) << c.answer;
        EXPECT_EQ(DelAnswerError(c.answer), c.del) << c.answer;
    }
}

// The monitor rebuilds a dead login's chain from its head: only a chain that
// ends inside the pool counts, so a damaged one is never walked for ever.
TEST(ApiHeldChain, AChainIsRebuiltFromItsHeadOnlyWhenItEndsInThePool) {
    struct Case {
        const char* what;
        std::int32_t head;
        std::array<std::int32_t, 3> next;  // Next of units 2, 5 and 1
        bool found;
        BufChain chain;
    };
    const Case cases[] = {
        {"three units", 2, {5, 1, kNoLink}, true, {2, 1, 3}},
        {"one unit", 1, {5, 1, kNoLink}, true, {1, 1, 1}},
        {"a loop", 2, {5, 1, 2}, false, {}},
        {"a link out of the pool", 2, {5, 8, kNoLink}, false, {}},
        {"a head out of the pool", 8, {5, 1, kNoLink}, false, {}},
        {"no head", kNoLink, {5, 1, kNoLink}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<DataUnit> units(8);
        for (DataUnit& unit : units) unit.Next = kNoLink;
        units[2].Next = c.next[0];
        units[5].Next = c.next[1];
        units[1].Next = c.next[2];
        LinkHead freeHead{};
        freeHead.Limit = 8;
        BufPool pool;
        pool.units = units.data();
        pool.freeHead = &freeHead;
        BufChain chain;
        ASSERT_EQ(ChainFromHead(pool, c.head, &chain), c.found) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(chain.head, c.chain.head) << c.what;
        EXPECT_EQ(chain.tail, c.chain.tail) << c.what;
        EXPECT_EQ(chain.num, c.chain.num) << c.what;
    }
}

TEST(ApiMsgId, NoIdCarriesTheReservedThirdField) {
    PrgRgsRow row{};
    row.MsgIdCount = row.MsgIdMilli = -1;
    const int reserved = ReservedMsgIdThird(10, 5);
    EXPECT_EQ(reserved, 17);
    ZORMSG_ID id{};
    MakeMsgIdAt(&id, row, 2, kMsgIdLocal, 1000, 17, reserved);
    EXPECT_NE(id.rgsLoc, 17);
    EXPECT_EQ(id.rgsLoc, 18);
    EXPECT_EQ(id.id, 1);
    // A base that gives the reserved field (an older maker's) is renewed.
    row.MsgIdMilli = 17;
    row.MsgIdCount = 40;
    MakeMsgIdAt(&id, row, 2, kMsgIdLocal, 2000, 17, reserved);
    EXPECT_EQ(id.rgsLoc, 18);
    EXPECT_EQ(id.id, 1);
    EXPECT_EQ(id.time, 2000 + 200000);
    // The session variant adds 1000; a reserved field above 999 is avoided too.
    row.MsgIdCount = -1;
    MakeMsgIdAt(&id, row, 0, kMsgIdSession, 3000, 4, 1004);
    EXPECT_EQ(id.rgsLoc, 1005);
    MakeMsgIdAt(&id, row, 0, kMsgIdSession, 3000, 4, 1004);
    EXPECT_EQ(id.id, 2);
    EXPECT_EQ(id.rgsLoc, 1005);
}

}  // namespace

namespace {

TEST(ApiEnvVar, SetsTheProcessEnvironmentAndRefusesOverlongPairs) {
    EXPECT_EQ(zor_export_envvar("ZOR_TEST_VAR", "one"), 0);
    EXPECT_STREQ(getenv("ZOR_TEST_VAR"), "one");
    const std::string fits(255 - 13, 'v');  // "ZOR_TEST_VAR=" is 13 characters
    EXPECT_EQ(zor_export_envvar("ZOR_TEST_VAR", fits.c_str()), 0);
    EXPECT_EQ(getenv("ZOR_TEST_VAR"), fits);
    EXPECT_EQ(zor_export_envvar("ZOR_TEST_VAR", (fits + "x").c_str()), -1);
    EXPECT_EQ(getenv("ZOR_TEST_VAR"), fits);
    EXPECT_EQ(zor_export_envvar("A=B", "c"), -1);
    EXPECT_EQ(zor_export_envvar("", "c"), -1);
    EXPECT_EQ(zor_export_envvar(nullptr, "c"), -1);
    unsetenv("ZOR_TEST_VAR");
}

}  // namespace
