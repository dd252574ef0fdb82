// Attach, login and logout against a node whose kernel is not needed: the
// registration rows and the program counters, the process word and the
// attachment, and the refusals of each call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "api/api_process.h"
#include "api/registration.h"
#include "api/zcli_session.h"
#include "api/zorapi.h"
#include "api_node.h"
#include "node/bqs.h"
#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

using apitest::ApiNode;
using apitest::ApiNodeConfig;
using apitest::InChild;
using apitest::kProgram;

// The tests run client calls inside InChild callbacks and check three things after them: the
// return code with the record's zorerrno, the shared rows and counters read through View(), and
// the attachment seen through OpenIpc(). That last value is -1 while detached, 0 when attached
// without a login, and otherwise the number of logins held. A login needs an attachment and makes
// one when there is none, and the last logout removes it. Log texts are read from the node after
// the callback has run.
const PrgRgsRow& Row(int loc) { return View().Api.AllPrgRgs[loc]; }
const PrgRunRow& RunRow(int k) { return View().Api.PrgRunTbl[k]; }

// The whole struct is compared bytewise, so a field left over from a login shows up. The cleared
// rgsLoc is -1 because 0 is a valid row index.
bool Zeroed(const ZOR_ID& id) {
    ZOR_ID zero{};
    zero.rgsLoc = -1;
    return std::memcmp(&id, &zero, sizeof id) == 0;
}

// The program's two instances move between the counters: after the first login FNum is 1 and WNum
// 1, after the second 0 and 2, and the first logout brings back 1 and 1.
TEST(ApiSession, LoginRegistersARowAndLogoutFreesItAndDetaches) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, kProgram, 0), 0);
        EXPECT_EQ(OpenIpc(), 1);
        EXPECT_EQ(id.prgPid, static_cast<uint32_t>(getpid()));
        EXPECT_EQ(id.threadId, 0u);
        // This must hold before going on, since the checks below look at row 0 by a fixed index.
        ASSERT_EQ(id.rgsLoc, 0);
        const PrgRgsRow& row = Row(0);
        EXPECT_EQ(row.PID, getpid());
        EXPECT_EQ(row.ThreadId, 0);
        EXPECT_EQ(row.Status, 2);
        EXPECT_EQ(row.SvrNo, kProgram);
        EXPECT_EQ(row.Type, 'C');
        // RPtr is the index of the program's row in PrgRunTbl, which is why the counters are read
        // from row 0 next.
        EXPECT_EQ(row.RPtr, 0);
        EXPECT_EQ(RunRow(0).FNum, 1);
        EXPECT_EQ(RunRow(0).FMin, 1);
        EXPECT_EQ(RunRow(0).WNum, 1);

        // A thread-level login of another thread takes the next row.
        ZOR_ID other{};
        // Joining at once makes the login complete before the checks. The record outlives its
        // thread, so the main thread can log it out further down.
        std::thread([&] { EXPECT_EQ(zor_login(&other, kProgram, 1), 0); }).join();
        EXPECT_EQ(other.rgsLoc, 1);
        EXPECT_NE(other.threadId, 0u);
        EXPECT_EQ(RunRow(0).FNum, 0);
        EXPECT_EQ(RunRow(0).WNum, 2);
        EXPECT_EQ(OpenIpc(), 2);

        const PrgRgsRow* rows = View().Api.AllPrgRgs;
        ASSERT_EQ(zor_logout(&id), 0);
        EXPECT_TRUE(Zeroed(id));
        EXPECT_EQ(rows[0].PID, -1);
        EXPECT_EQ(rows[0].RPtr, -1);
        EXPECT_EQ(View().Api.PrgRunTbl[0].FNum, 1);
        EXPECT_EQ(View().Api.PrgRunTbl[0].WNum, 1);
        EXPECT_EQ(OpenIpc(), 1);

        // The thread that made this login has ended, and the logout comes from the main thread;
        // the record alone identifies the row.
        ASSERT_EQ(zor_logout(&other), 0);
        EXPECT_EQ(OpenIpc(), -1);  // the last logout detaches
        EXPECT_EQ(T_CheckBqs(), -1);
        EXPECT_EQ(View().Api.Head, nullptr);
    });
}

// OpenIpc() goes from 0 after the attach to 1 after the login and straight to -1 after the logout,
// so an explicit attach does not outlast the last login.
TEST(ApiSession, ALoginAfterConnIsDetachedByItsLogout) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_conn(&id), 0);
        EXPECT_EQ(id.prgType, -1);
        EXPECT_EQ(zor_conn(&id), 0);  // attached already: fine
        EXPECT_EQ(OpenIpc(), 0);
        // On an attached process zor_connEx fails with 12 where zor_conn returns 0.
        EXPECT_EQ(zor_connEx(&id), -1);
        EXPECT_EQ(id.zorerrno, 12);
        ASSERT_EQ(zor_login(&id, kProgram, 0), 0);
        // A detach is refused with 27 while a login is held, and the count stays at 1.
        EXPECT_EQ(zor_disconn(&id), -1);
        EXPECT_EQ(id.zorerrno, 27);
        EXPECT_EQ(OpenIpc(), 1);
        ASSERT_EQ(zor_logout(&id), 0);
        EXPECT_EQ(OpenIpc(), -1);
        EXPECT_EQ(zor_disconn(&id), 0);
    });
}

TEST(ApiSession, ConnAndDisconnWithoutLogin) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        EXPECT_EQ(zor_disconn(&id), 0);  // not attached: nothing to do
        ASSERT_EQ(zor_connEx(&id), 0);
        EXPECT_EQ(OpenIpc(), 0);
        EXPECT_EQ(zor_disconn(&id), 0);
        EXPECT_EQ(OpenIpc(), -1);
        EXPECT_EQ(T_CheckBqs(), -1);
        // A null record has no place for an error number, so the return code is all there is to
        // check.
        EXPECT_EQ(zor_conn(nullptr), -1);
        EXPECT_EQ(zor_login(nullptr, 1, 0), -1);
        EXPECT_EQ(zor_logout(nullptr), -1);
    });
}

TEST(ApiSession, RefusedLoginsLeaveTheRecordZeroedAndTheProcessAsItWas) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        // The planted 99 shows that the refused login overwrites zorerrno instead of leaving an
        // old value.
        id.zorerrno = 99;
        // The third argument is 0 for a process login and 1 for a thread login; 2 is refused with
        // 3. The record still keeps the requested prgType.
        EXPECT_EQ(zor_login(&id, kProgram, 2), -1);
        EXPECT_EQ(id.zorerrno, 3);
        EXPECT_EQ(id.rgsLoc, -1);
        EXPECT_EQ(id.prgType, kProgram);
        EXPECT_EQ(OpenIpc(), -1);

        // A program type the node does not configure.
        EXPECT_EQ(zor_login(&id, kProgram + 1, 0), -1);
        EXPECT_EQ(id.zorerrno, 7);
        EXPECT_EQ(OpenIpc(), -1);  // the failed first login detached again

        // Also after an explicit attach.
        ASSERT_EQ(zor_conn(&id), 0);
        // The failed login ends at -1, not at the 0 that zor_conn had set up, so a caller has to
        // attach again after it.
        EXPECT_EQ(zor_login(&id, kProgram + 1, 0), -1);
        EXPECT_EQ(OpenIpc(), -1);
    });
    // The refused type was kProgram + 1, logged as 8.
    EXPECT_NE(node.SysLog().find("DoCheckIn, login type unkown, pType=8"), std::string::npos);
}

TEST(ApiSession, ASecondLoginOfTheSameProcessOrThreadIsRefused) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID first{}, second{};
        ASSERT_EQ(zor_login(&first, kProgram, 0), 0);
        // A process holds one process-level login, so a second record gets 27 and stays without a
        // row.
        EXPECT_EQ(zor_login(&second, kProgram, 0), -1);
        EXPECT_EQ(second.zorerrno, 27);
        EXPECT_EQ(second.rgsLoc, -1);

        // Logging in again on a live record leaves the login alone.
        const ZOR_ID before = first;
        EXPECT_EQ(zor_login(&first, kProgram, 1), -1);
        EXPECT_EQ(first.zorerrno, 27);
        // The error number is the one field the refusal may change. It is put back so that the
        // bytewise comparison covers all the others.
        first.zorerrno = before.zorerrno;
        EXPECT_EQ(std::memcmp(&first, &before, sizeof first), 0);
        EXPECT_EQ(OpenIpc(), 1);

        ZOR_ID mine{}, again{};
        // A thread may hold its own login beside the process-level one; only a second thread-level
        // login of the same thread is refused.
        ASSERT_EQ(zor_login(&mine, kProgram, 1), 0);
        EXPECT_EQ(zor_login(&again, kProgram, 1), -1);
        EXPECT_EQ(again.zorerrno, 27);
        EXPECT_EQ(zor_logout(&mine), 0);
        EXPECT_EQ(zor_logout(&first), 0);
    });
}

// Two limits give the same error 2: the instances configured for a program, and the application
// rows of the table. Each block makes the other limit too wide to matter, and the log text tells
// which one was hit.
TEST(ApiSession, FullTablesAndProgramsRefuseWithTwo) {
    {
        ApiNodeConfig config;
        config.programs = {{kProgram, 1}};
        ApiNode node(config);
        ASSERT_TRUE(node.ok());
        InChild([] {
            ZOR_ID a{}, b{};
            ASSERT_EQ(zor_login(&a, kProgram, 0), 0);
            std::thread([&] { EXPECT_EQ(zor_login(&b, kProgram, 1), -1); }).join();
            EXPECT_EQ(b.zorerrno, 2);
            EXPECT_EQ(View().Api.PrgRunTbl[0].FNum, 0);
            EXPECT_EQ(View().Api.PrgRunTbl[0].FMin, 0);
            EXPECT_EQ(zor_logout(&a), 0);
        });
        EXPECT_NE(node.SysLog().find("DoCheckIn, login too more"), std::string::npos);
    }
    {
        ApiNodeConfig config;
        // Nine instances against two rows: two logins leave 9 - 2 = 7 free, and the third fails on
        // the rows without lowering that to 6.
        config.programs = {{kProgram, 9}};
        config.processNum = 2;
        ApiNode node(config);
        ASSERT_TRUE(node.ok());
        InChild([] {
            ZOR_ID ids[3]{};
            ASSERT_EQ(zor_login(&ids[0], kProgram, 0), 0);
            // Each thread-level login needs a thread of its own, since one thread cannot hold two.
            std::thread([&] { EXPECT_EQ(zor_login(&ids[1], kProgram, 1), 0); }).join();
            std::thread([&] { EXPECT_EQ(zor_login(&ids[2], kProgram, 1), -1); }).join();
            EXPECT_EQ(ids[2].zorerrno, 2);
            // The refused login took no instance.
            EXPECT_EQ(View().Api.PrgRunTbl[0].FNum, 7);
            // The session rows behind the application rows stay untouched.
            EXPECT_EQ(View().Api.AllPrgRgs[2].PID, -1);
        });
        EXPECT_NE(node.SysLog().find("AllPrgRgs is full, max=2"), std::string::npos);
    }
}

// With no program configured there is no counter row to point to, so RPtr is -1, and SvrNo is 0
// rather than the requested 12345.
TEST(ApiSession, WithoutConfiguredProgramsAnyTypeLogsIn) {
    ApiNodeConfig config;
    config.programs = {};
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 12345, 0), 0);
        EXPECT_EQ(Row(id.rgsLoc).RPtr, -1);
        EXPECT_EQ(Row(id.rgsLoc).SvrNo, 0);
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

TEST(ApiSession, WithoutTheNodeLoginFailsWith29AndStaysDetached) {
    // Only the directory is made, without an ApiNode, so login and zor_conn both fail with 29.
    nodefix::NodeDir dir;
    InChild([] {
        ZOR_ID id{};
        EXPECT_EQ(zor_login(&id, kProgram, 0), -1);
        EXPECT_EQ(id.zorerrno, 29);
        EXPECT_EQ(OpenIpc(), -1);
        EXPECT_EQ(zor_conn(&id), -1);
        EXPECT_EQ(id.zorerrno, 29);
        EXPECT_EQ(T_CheckBqs(), -1);
    });
}

// Unlike the case without a node, zor_conn succeeds here; it is the login that refuses with 29.
TEST(ApiSession, WhileTheKernelIsDeadLoginFailsWith29AndStaysDetached) {
    ApiNodeConfig config;
    config.kernelAlive = false;  // killed: its run flag is still set
    ApiNode node(config);
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        EXPECT_EQ(zor_login(&id, kProgram, 0), -1);
        EXPECT_EQ(id.zorerrno, 29);
        EXPECT_EQ(OpenIpc(), -1);
        EXPECT_FALSE(View().Attached);
        // Also after an explicit attach, which the failed login undoes.
        ASSERT_EQ(zor_conn(&id), 0);
        EXPECT_EQ(zor_login(&id, kProgram, 0), -1);
        EXPECT_EQ(id.zorerrno, 29);
        EXPECT_EQ(OpenIpc(), -1);
        EXPECT_FALSE(View().Attached);
    });
}

// One process may hold only one form's attachment; the other form's refused
// attach leaves it and its logins working.
TEST(ApiSession, ARefusedAttachOfOneFormLeavesTheOtherFormsLoginsWorking) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        int error = -1;
        ASSERT_EQ(zor_zcli_conn(&error), 0);
        ZOR_ID session{};
        ASSERT_EQ(zor_zcli_login(&session, kProgram), 0);
        ZOR_ID plain{};
        EXPECT_EQ(zor_login(&plain, kProgram, 0), -1);
        EXPECT_EQ(plain.zorerrno, 29);
        // The refused plain login must not have torn down the session's attachment, so the old
        // session is checked first and then a new one is opened.
        EXPECT_EQ(ZcliCheckLogin(&session, "test"), 0) << session.zorerrno;
        ZOR_ID second{};
        EXPECT_EQ(zor_zcli_login(&second, kProgram), 0) << second.zorerrno;
        EXPECT_EQ(zor_zcli_logout(&second), 0) << second.zorerrno;
        EXPECT_EQ(zor_zcli_logout(&session), 0) << session.zorerrno;
        EXPECT_EQ(zor_zcli_disconn(&error), 0);
    });
    InChild([] {
        ZOR_ID plain{};
        ASSERT_EQ(zor_login(&plain, kProgram, 0), 0);
        int error = 0;
        // The session attach reports its refusal as -3 and puts the 29 into the caller's variable,
        // having no record to store it in.
        EXPECT_EQ(zor_zcli_conn(&error), -3);
        EXPECT_EQ(error, 29);
        EXPECT_EQ(Row(plain.rgsLoc).PID, getpid());
        EXPECT_EQ(zor_logout(&plain), 0) << plain.zorerrno;
        EXPECT_EQ(OpenIpc(), -1);
    });
}

TEST(ApiSession, SlotCheckAndLogoutRefusals) {
    ApiNode node;
    ASSERT_TRUE(node.ok());
    InChild([] {
        ZOR_ID id{};
        // Not attached: refused before any shared memory is read.
        id.rgsLoc = 0;
        EXPECT_EQ(CheckRgsLoc(&id), -1);
        EXPECT_EQ(id.zorerrno, 24);
        // For the same unattached record the logout reports 13, where the slot check reports 24.
        EXPECT_EQ(zor_logout(&id), -1);
        EXPECT_EQ(id.zorerrno, 13);

        ASSERT_EQ(zor_login(&id, kProgram, 0), 0);
        ZOR_ID copy = id;
        copy.rgsLoc = 3;  // beyond the application rows
        EXPECT_EQ(CheckRgsLoc(&copy), -1);
        EXPECT_EQ(copy.zorerrno, 3);
        copy.rgsLoc = 1;  // a free row
        EXPECT_EQ(zor_logout(&copy), -1);
        EXPECT_EQ(copy.zorerrno, 24);
        // The copy is taken afresh so that the thread number is its only wrong field: a valid,
        // occupied row is still refused when its owner does not match.
        copy = id;
        copy.threadId = 77;
        EXPECT_EQ(CheckRgsLoc(&copy), -1);
        EXPECT_EQ(zor_logout(&id), 0);
        // A logged-out record is no login any more.
        EXPECT_EQ(zor_logout(&id), -1);
        EXPECT_EQ(id.zorerrno, 13);
    });
    const std::string log = node.SysLog();
    EXPECT_NE(log.find("CheckRgsLoc error, loc=3 out of range[0,3)"), std::string::npos);
    EXPECT_NE(log.find("zor_logout: not login"), std::string::npos);
}

}  // namespace
