// The session form of the client API against a running node: sessions take
// rows of their own range, messages cross between sessions and local logins
// byte for byte, gets with a pending stamp never block, transactions of a
// session commit and roll back, and the monitor frees the rows of a killed
// session process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"
#include "support/node_fixture.h"

namespace {

using namespace apitest;

// The tests count on session rows starting right behind the ProcessNum local ones: the first
// session gets rgsLoc 8, the second 9, and ZcliProcNum leaves no room for a third. Change it
// together with ProcessNum in kNodeConfig.
constexpr int kProcessNum = 8;  // of kNodeConfig; ZcliProcNum is 2
// Kept short because a stamped get on an empty queue has to run out this wait before its answer
// turns from -5 to -6.
constexpr int kStampedTimeout = 1;

// Needed once per process before the first session login. A failed ASSERT returns from this helper
// only, so the calling test body goes on and fails again at its next call.
void Connect() {
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int error = -1;
    ASSERT_EQ(zor_zcli_conn(&error), 0);
    EXPECT_EQ(error, 0);
}

// Needs Connect() to have run in the same process. It checks with EXPECT because ASSERT cannot be
// used in a function that returns a value, so after a failed login the caller still gets the id.
ZOR_ID Session() {
    ZOR_ID id{};
    EXPECT_EQ(zor_zcli_login(&id, 5), 0) << id.zorerrno;
    return id;
}

// Returns what the session put returns: the body's length on success (4 for "kept"), a negative
// value with id.zorerrno set otherwise. The body is also the message name, cut at its first NUL
// because the name is copied as a C string.
int SessionPut(ZOR_ID& id, const char* queue, const std::string& body, int timeout = 5) {
    ZORMSG_INFO info = Message(queue, body, body);
    std::string copy = body;
    return zor_zcli_putmsg(&id, &info, copy.data(), timeout);
}

struct Got {
    int result;
    int error;
    std::string body;
};

// A get with a pending stamp, called again while it answers -5; the stamp
// is cleared afterwards as a caller must.
Got StampedGet(ZOR_ID& id, const char* queue, std::uint32_t& stamp, int timeout = kStampedTimeout) {
    // Bounds the polling: past the limit the last -5 is returned as the result, so a request that
    // is never answered fails the caller's expectation and does not hang the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // The criteria are built anew for each round; only the stamp ties one call to the next.
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, queue);
        info.FuncFlag = 1;
        char* content = nullptr;
        const int result = zor_zcli_getmsg(&id, &info, &content, timeout, &stamp);
        if (result != -5 || std::chrono::steady_clock::now() > limit) {
            stamp = 0;
            // A result of zero or more is the body's length, so the content is read only then and
            // may hold NUL bytes.
            return {result, id.zorerrno, result >= 0 ? std::string(content, static_cast<size_t>(result)) : ""};
        }
        // Every -5 that leads to another round must report error 41 and leave a non-zero stamp,
        // which the next call hands back to ask for the same request.
        EXPECT_EQ(id.zorerrno, 41);
        EXPECT_NE(stamp, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(ZcliSessions, SessionsTakeRowsOfTheirOwnRange) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        // Before the process has connected, a session login is refused with error 13.
        ZOR_ID early{};
        EXPECT_EQ(zor_zcli_login(&early, 5), -1);
        EXPECT_EQ(early.zorerrno, 13);
        Connect();
        // A second connect in the same process fails with 12; the first one stays in force, as the
        // logins below show.
        int error = 0;
        EXPECT_EQ(zor_zcli_conn(&error), -1);
        EXPECT_EQ(error, 12);

        // Two logins use up ZcliProcNum = 2, so the third finds no free row and gets -5 with error
        // 2.
        ZOR_ID first = Session(), second = Session(), third{};
        EXPECT_EQ(first.rgsLoc, kProcessNum);
        EXPECT_EQ(second.rgsLoc, kProcessNum + 1);
        EXPECT_EQ(zor_zcli_login(&third, 5), -5);
        EXPECT_EQ(third.zorerrno, 2);

        // A logout sets rgsLoc to -1 in the caller's id, which is how the repeated logout can be
        // told from a valid one; it answers -2 with error 3.
        ASSERT_EQ(zor_zcli_logout(&second), 0);
        EXPECT_EQ(second.rgsLoc, -1);
        EXPECT_EQ(zor_zcli_logout(&second), -2);
        EXPECT_EQ(second.zorerrno, 3);
        // One session's logout must leave the process's connection and its other session working.
        EXPECT_GT(SessionPut(first, "LOCALQ", "still usable"), 0) << first.zorerrno;
        // The freed row is handed out again: row 8 is still held by first, so the new session gets
        // 9.
        ZOR_ID again = Session();
        EXPECT_EQ(again.rgsLoc, kProcessNum + 1);

        char name[8];
        EXPECT_EQ(zor_getlocalname(name, 5), -1);  // no room for the NUL
        // Six bytes are the least that works for "LOCAL": five letters and the NUL.
        ASSERT_EQ(zor_getlocalname(name, 6), 0);
        EXPECT_STREQ(name, "LOCAL");
        EXPECT_EQ(zor_zcli_logout(&first), 0);
        EXPECT_EQ(zor_zcli_logout(&again), 0);
        // Disconnecting ends the state that Connect() set up, so a second try reports 13, the same
        // error as the login before connecting.
        EXPECT_EQ(zor_zcli_disconn(&error), 0);
        EXPECT_EQ(zor_zcli_disconn(&error), -1);
        EXPECT_EQ(error, 13);
    });
}

TEST(ZcliSessions, MessagesCrossBetweenSessionsAndLocalLogins) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    // The length is given because the literal holds a NUL: 2 + 1 + 5 + 1 = 9 bytes. Without it the
    // string would end after "to" and the test would no longer cover bytes past a NUL.
    const std::string binary("to\0local\xff", 9);
    InChild([&] {
        Connect();
        ZOR_ID id = Session();
        EXPECT_EQ(SessionPut(id, "DISKQ", binary), 9) << id.zorerrno;
        // A put that does not wait also returns the body's length, here 8.
        EXPECT_EQ(SessionPut(id, "DISKQ", "unwaited", M_NOWAIT), 8) << id.zorerrno;
        // An unknown queue name gives -1 with error 31 on a put, while the get further down
        // reports 32 for the same name; an empty name gives -3 with 32.
        EXPECT_EQ(SessionPut(id, "NOSUCHQ", "x"), -1);
        EXPECT_EQ(id.zorerrno, 31);
        EXPECT_EQ(SessionPut(id, "", "x"), -3);
        EXPECT_EQ(id.zorerrno, 32);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        // Gets return the messages in the order they were put, so the binary body comes before
        // "unwaited".
        EXPECT_EQ(GetBody(id, "DISKQ", &info), binary);
        EXPECT_EQ(info.MsgId.rgsLoc / 1000, 1);  // a session's message id
        EXPECT_EQ(GetBody(id, "DISKQ", &info), "unwaited");
        ZORMSG_INFO put = Message("LOCALQ", "to-session", "to-session");
        std::string body = "to-session";
        ASSERT_EQ(zor_putmsg(&id, &put, body.data(), 120), 0);
        EXPECT_EQ(zor_logout(&id), 0);
    });
    InChild([&] {
        Connect();
        ZOR_ID id = Session();
        // Zero means no request is pending. StampedGet sets it back to zero, so the same variable
        // serves the second get.
        std::uint32_t stamp = 0;
        const Got got = StampedGet(id, "LOCALQ", stamp);
        EXPECT_EQ(got.result, 10) << got.error;
        EXPECT_EQ(got.body, "to-session");

        // An empty queue: -5 until the request's wait ends, then -6.
        const Got none = StampedGet(id, "LOCALQ", stamp);
        EXPECT_EQ(none.result, -6);
        EXPECT_EQ(none.error, 41);
        // A blocking get passes -100: the kernel answers at once.
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, "LOCALQ");
        char* content = nullptr;
        EXPECT_EQ(zor_zcli_getmsg(&id, &info, &content, -100, nullptr), -6);
        std::strcpy(info.QueName, "NOSUCHQ");
        EXPECT_EQ(zor_zcli_getmsg(&id, &info, &content, -100, nullptr), -1);
        EXPECT_EQ(id.zorerrno, 32);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
}

// A waiting get with time-out 0 answers at once, not after TimeV (60 s
// here, so the bound below leaves room for a loaded machine).
TEST(ZcliSessions, AWaitingGetWithTimeOutZeroAnswersAtOnce) {
    std::string config = kNodeConfig;
    // Replacing zero characters inserts the line in front of [SelfNode], which makes it the last
    // entry of the [System] section.
    config.replace(config.find("[SelfNode]"), 0, "TimeV = 60\n");
    RunningNode node(config);
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        Connect();
        ZOR_ID id = Session();
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, "LOCALQ");
        char* content = nullptr;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(zor_zcli_getmsg(&id, &info, &content, 0, nullptr), -6);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
}

TEST(ZcliSessions, TransactionsCommitAndRollBack) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        Connect();
        ZOR_ID id = Session();
        // Without an open transaction both commit and rollback answer -5.
        EXPECT_EQ(zor_zcli_commit(&id), -5);
        EXPECT_EQ(id.zorerrno, 23);
        EXPECT_EQ(zor_zcli_rollback(&id), -5);

        ASSERT_EQ(SessionPut(id, "LOCALQ", "kept"), 4);
        ASSERT_EQ(zor_zcli_begin(&id), 0);
        // A second begin is refused with 21 and leaves the first transaction open, as the put and
        // the rollback below rely on.
        EXPECT_EQ(zor_zcli_begin(&id), -2);
        EXPECT_EQ(id.zorerrno, 21);
        EXPECT_EQ(SessionPut(id, "LOCALQ", "undone"), 6);
        EXPECT_EQ(SessionPut(id, "LOCALQ", "x", M_NOWAIT), -1);  // a transaction put waits
        std::uint32_t stamp = 0;
        // The transaction's own put is not visible to its get: "kept" comes, not "undone". The
        // rollback then returns "kept" to the queue and drops "undone".
        EXPECT_EQ(StampedGet(id, "LOCALQ", stamp).body, "kept");
        ASSERT_EQ(zor_zcli_rollback(&id), 0) << id.zorerrno;
        EXPECT_EQ(id.transFlag, 0);

        ASSERT_EQ(zor_zcli_begin(&id), 0);
        EXPECT_EQ(SessionPut(id, "LOCALQ", "done"), 4);
        // "kept" can be got a second time only because the rollback put it back; this time the
        // commit removes it for good and makes "done" visible.
        EXPECT_EQ(StampedGet(id, "LOCALQ", stamp).body, "kept");
        ASSERT_EQ(zor_zcli_commit(&id), 0) << id.zorerrno;

        // A logout rolls an open transaction back.
        ASSERT_EQ(zor_zcli_begin(&id), 0);
        EXPECT_EQ(SessionPut(id, "LOCALQ", "dropped"), 7);
        EXPECT_EQ(zor_zcli_logout(&id), 0);
    });
    // Looks at the outcome from another process: "done" is the only message left, since "kept" was
    // consumed by the commit and "undone" and "dropped" never reached the queue.
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "done");
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "<error 41>");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// Every queue call of a login that ended or never began is refused with 24,
// as the plain API refuses it, and nothing reaches a queue: the request would
// carry RgsLoc -1 and the answer type of another row.
TEST(ZcliSessions, QueueCallsOfAnEndedOrNeverBegunLoginAreRefused) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        Connect();
        ZOR_ID live = Session();
        ZOR_ID ended = Session();
        ASSERT_EQ(zor_zcli_logout(&ended), 0);
        // Value-initialised, so its rgsLoc is 0, a row below the session range, whereas the ended
        // login carries -1.
        ZOR_ID never{};
        ZOR_ID stranger = live;  // the live row, claimed by another process id
        // Row and all other fields match the live session, so the process id is the only thing by
        // which the call can be refused.
        stranger.prgPid += 1;
        // Wraps the calls in one signature so that each can be tried with each bad login. The
        // lambdas capture nothing, which lets them convert to plain function pointers.
        const struct {
            const char* name;
            int (*call)(ZOR_ID&);
        } calls[] = {
            {"put", [](ZOR_ID& id) { return SessionPut(id, "LOCALQ", "lost"); }},
            {"get",
             [](ZOR_ID& id) {
                 ZORMSG_INFO info{};
                 std::strcpy(info.QueName, "LOCALQ");
                 char* content = nullptr;
                 std::uint32_t stamp = 0;
                 return zor_zcli_getmsg(&id, &info, &content, kStampedTimeout, &stamp);
             }},
            {"getevent",
             [](ZOR_ID& id) {
                 ZORMSG_INFO info{};
                 ZOREVENT_INFO event{};
                 char* content = nullptr;
                 std::uint32_t stamp = 0;
                 return zor_zcli_getevent(&id, "LOCALQ", &info, &event, &content, kStampedTimeout, &stamp);
             }},
            {"delmsg",
             [](ZOR_ID& id) {
                 ZORMSG_INFO info{};
                 std::strcpy(info.QueName, "LOCALQ");
                 return zor_zcli_delmsg(&id, &info, nullptr);
             }},
            {"begin", [](ZOR_ID& id) { return zor_zcli_begin(&id); }},
            {"commit",
             [](ZOR_ID& id) {
                 // Pretends a transaction is open. With the flag at 0 the commit could be refused
                 // for that reason (-5 with 23, as in the transaction test) and the login check
                 // would go untested; the rollback below does the same.
                 id.transFlag = 1;
                 return zor_zcli_commit(&id);
             }},
            {"rollback",
             [](ZOR_ID& id) {
                 id.transFlag = 1;
                 return zor_zcli_rollback(&id);
             }},
        };
        for (ZOR_ID* login : {&ended, &never, &stranger}) {
            for (const auto& c : calls) {
                // A fresh copy per call keeps the transFlag set by one entry from reaching the
                // next, and the cleared zorerrno makes sure that the 24 comes from this call.
                ZOR_ID id = *login;
                id.zorerrno = 0;
                EXPECT_EQ(c.call(id), -1) << c.name << " rgsLoc=" << login->rgsLoc;
                EXPECT_EQ(id.zorerrno, 24) << c.name << " rgsLoc=" << login->rgsLoc;
            }
        }
        // The live session's answers were not taken or disturbed.
        EXPECT_EQ(SessionPut(live, "LOCALQ", "kept"), 4) << live.zorerrno;
        std::uint32_t stamp = 0;
        EXPECT_EQ(StampedGet(live, "LOCALQ", stamp).body, "kept");
        EXPECT_EQ(zor_zcli_logout(&live), 0);
    });
    InChild([&] {
        ZOR_ID id = Login();
        ZORMSG_INFO info{};
        // The live session took its own "kept", so any message found here would be a "lost" put by
        // a refused login.
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "<error 41>");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

TEST(ZcliSessions, TheMonitorFreesTheRowsOfAKilledSessionProcess) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    // Carries one byte from the holder to the test, telling whether both sessions are logged in.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        int error = 0;
        ZOR_ID a{}, b{};
        // Takes both rows that ZcliProcNum = 2 allows, so no later session login can succeed until
        // a row has been freed.
        const bool held = zor_zcli_conn(&error) == 0 && zor_zcli_login(&a, 5) == 0 && zor_zcli_login(&b, 5) == 0;
        const char mark = held ? 'y' : 'n';
        (void)!write(ready[1], &mark, 1);
        // Keeps the rows taken until SIGKILL arrives. No logout or disconnect runs, which leaves
        // the freeing to the monitor.
        pause();
        _exit(0);
    }
    char mark = 0;
    ASSERT_EQ(read(ready[0], &mark, 1), 1);
    ASSERT_EQ(mark, 'y');
    kill(holder, SIGKILL);
    // Reaps the child, since a killed process keeps its process id as a zombie until it is waited
    // for.
    waitpid(holder, nullptr, 0);
    InChild([&] {
        Connect();
        // One limit covers both loops: the rows may come free at different moments, and each login
        // is tried every 200 ms until it succeeds or the 60 seconds are over.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ZOR_ID a{}, b{};
        while (zor_zcli_login(&a, 5) != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        while (zor_zcli_login(&b, 5) != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_GE(a.rgsLoc, kProcessNum);
        EXPECT_GE(b.rgsLoc, kProcessNum);
        // Both rows must be back, not one row handed out twice.
        EXPECT_NE(a.rgsLoc, b.rgsLoc);
    });
}

}  // namespace
