// Small pieces of the client API: the handle table behind the ZOR_ID's
// library fields, the program counters at their bounds, the answer-code
// mapping, the wait bound of a get, and the message-id maker's reserved
// third field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/answers.h"
#include "api/get_wait.h"
#include "api/handles.h"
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

TEST(ApiGetWait, TheBoundOutlastsTheKernelsOwnWait) {
    EXPECT_EQ(GetAnswerBound(-1, 3), -1);
    EXPECT_EQ(GetAnswerBound(-100, 3), -1);
    EXPECT_EQ(GetAnswerBound(3, 3), 3 + 6 + 10);
    EXPECT_EQ(GetAnswerBound(60, 5), 60 + 10 + 10);
    EXPECT_EQ(GetAnswerBound(INT32_MAX, 3), -1);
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
