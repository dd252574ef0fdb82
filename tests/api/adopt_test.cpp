// A program the monitor starts finds a registration row already held for its
// pid (thread 0, Status 1, counted as a ready instance): its login takes
// that row over instead of a new one, once, and only its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "api/prgrun.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "node/process.h"

namespace {

using apitest::ApiNode;
using apitest::ApiNodeConfig;
using apitest::InChild;
using apitest::kProgram;

constexpr int kMax = 3;
constexpr int32_t kStartedAt = 1000;  // long before any login of the test

PrgRgsRow& Row(int loc) { return View().Api.AllPrgRgs[loc]; }
PrgRunRow& Run() { return View().Api.PrgRunTbl[0]; }

ApiNode MakeNode() {
    ApiNodeConfig config;
    config.programs = {{kProgram, kMax}};
    config.processNum = 4;
    return ApiNode(config);
}

// What the monitor leaves once it has started a program for pid: the row
// held for it and the instance counted as ready; the row has aged a round.
void Reserve(int loc, pid_t pid) {
    PrgRunFreeDec(Run());
    PrgRunReadyInc(Run(), kMax);
    PrgRgsRow& r = Row(loc);
    r.RPtr = 0;
    r.Type = Run().Flag;
    r.SvrNo = Run().Id;
    r.PID = pid;
    r.ThreadId = 0;
    r.LoginTime = kStartedAt;
    r.Status = 1;
    r.Time = 3;
}

void ExpectCounters(int free, int ready, int work) {
    EXPECT_EQ(Run().FNum, free);
    EXPECT_EQ(Run().RNum, ready);
    EXPECT_EQ(Run().WNum, work);
}

void ExpectAdopted(int loc, uint32_t threadId, int32_t since) {
    const PrgRgsRow& r = Row(loc);
    EXPECT_EQ(r.PID, getpid());
    EXPECT_EQ(r.ThreadId, static_cast<int32_t>(threadId));
    EXPECT_EQ(r.Status, 2);
    EXPECT_GE(r.LoginTime, since);
    EXPECT_EQ(r.Time, 0);
    EXPECT_EQ(r.RPtr, 0);
    EXPECT_EQ(r.SvrNo, kProgram);
}

TEST(ApiAdopt, AProcessLoginTakesOverItsReservedRowOnce) {
    ApiNode node = MakeNode();
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID conn{};
        ASSERT_EQ(zor_conn(&conn), 0);
        // Row 0 waits for another program the monitor started; row 1 is ours.
        Reserve(0, getppid());
        Reserve(1, getpid());
        ExpectCounters(1, 2, 0);

        const int32_t since = ProcessStamp();
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, kProgram, 0), 0);
        EXPECT_EQ(id.rgsLoc, 1);
        ExpectAdopted(1, 0, since);
        ExpectCounters(1, 1, 1);
        EXPECT_EQ(Row(0).PID, getppid());
        EXPECT_EQ(Row(0).Status, 1);

        // The row is a live login now: not taken over a second time.
        ZOR_ID again{};
        EXPECT_EQ(zor_login(&again, kProgram, 0), -1);
        EXPECT_EQ(again.zorerrno, 27);
        ExpectCounters(1, 1, 1);

        // A thread login gets a row of its own; the other pid's stays held.
        ZOR_ID thread{};
        std::thread([&] { EXPECT_EQ(zor_login(&thread, kProgram, 1), 0); }).join();
        EXPECT_EQ(thread.rgsLoc, 2);
        EXPECT_EQ(Row(2).Status, 2);
        EXPECT_EQ(Row(0).Status, 1);
        EXPECT_EQ(Row(0).Time, 3);
        ExpectCounters(0, 1, 2);

        ASSERT_EQ(zor_logout(&id), 0);
        EXPECT_EQ(Row(1).PID, -1);
        ExpectCounters(1, 1, 1);
        ASSERT_EQ(zor_logout(&thread), 0);
    });
}

TEST(ApiAdopt, AThreadLoginTakesOverTheReservedRowWithItsThreadId) {
    ApiNode node = MakeNode();
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID conn{};
        ASSERT_EQ(zor_conn(&conn), 0);
        Reserve(0, getpid());
        ExpectCounters(2, 1, 0);

        const int32_t since = ProcessStamp();
        ZOR_ID thread{}, other{};
        std::thread([&] { EXPECT_EQ(zor_login(&thread, kProgram, 1), 0); }).join();
        ASSERT_NE(thread.threadId, 0u);
        EXPECT_EQ(thread.rgsLoc, 0);
        ExpectAdopted(0, thread.threadId, since);
        ExpectCounters(2, 0, 1);

        // Neither another thread nor the process itself adopts it again.
        std::thread([&] { EXPECT_EQ(zor_login(&other, kProgram, 1), 0); }).join();
        EXPECT_EQ(other.rgsLoc, 1);
        ZOR_ID process{};
        ASSERT_EQ(zor_login(&process, kProgram, 0), 0);
        EXPECT_EQ(process.rgsLoc, 2);
        EXPECT_EQ(Row(0).ThreadId, static_cast<int32_t>(thread.threadId));
        ExpectCounters(0, 0, 3);

        ASSERT_EQ(zor_logout(&thread), 0);
        ASSERT_EQ(zor_logout(&other), 0);
        ExpectCounters(2, 0, 1);
        ASSERT_EQ(zor_logout(&process), 0);
    });
}

}  // namespace
