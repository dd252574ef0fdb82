// Transactions against a running node: what a transaction put is seen only
// at its commit, what it got is back in its queue after a rollback (by the
// call, by the logout, or by the monitor when the process was killed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"
#include "support/node_fixture.h"

namespace {

using namespace apitest;

int Put(ZOR_ID& id, const char* queue, const std::string& body) {
    ZORMSG_INFO info = Message(queue, body, body);
    std::string copy = body;
    return zor_putmsg(&id, &info, copy.data(), 120);
}

// Gets the queue's messages until none is left (each get waits the
// node's shortest wait); their bodies joined by ",".
std::string Drain(ZOR_ID& id, const char* queue) {
    std::string all;
    for (;;) {
        ZORMSG_INFO info{};
        const std::string body = GetBody(id, queue, &info, 0);
        if (body.starts_with("<error")) return body == "<error 41>" ? all : all + body;
        all += (all.empty() ? "" : ",") + body;
    }
}

TEST(ApiTransactions, CommitShowsPutsAndRollbackReturnsGets) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            SCOPED_TRACE(queue);
            ASSERT_EQ(Put(id, queue, "old"), 0);

            // Rolled back: the got message is there again, the put one never was.
            ASSERT_EQ(zor_begin(&id), 0);
            ASSERT_EQ(Put(id, queue, "undone"), 0) << id.zorerrno;
            ZORMSG_INFO info{};
            EXPECT_EQ(GetBody(id, queue, &info, 0), "old");
            EXPECT_EQ(GetBody(id, queue, &info, 0), "<error 41>");
            ASSERT_EQ(zor_rollback(&id), 0) << id.zorerrno;
            EXPECT_EQ(id.transFlag, 0);
            EXPECT_EQ(Drain(id, queue), "old");

            // Committed: the put appears, the got message is gone for good.
            ASSERT_EQ(Put(id, queue, "got"), 0);
            ASSERT_EQ(zor_begin(&id), 0);
            ASSERT_EQ(Put(id, queue, "done"), 0);
            EXPECT_EQ(GetBody(id, queue, &info, 0), "got");
            ASSERT_EQ(zor_commit(&id), 0) << id.zorerrno;
            EXPECT_EQ(Drain(id, queue), "done");
        }

        // Calls out of order.
        struct Case {
            int (*call)(ZOR_ID*);
            int error;
        };
        ASSERT_EQ(zor_begin(&id), 0);
        for (const Case& c : {Case{zor_begin, 21}, Case{zor_commit, 0}, Case{zor_commit, 37},
                              Case{zor_rollback, 37}}) {
            EXPECT_EQ(c.call(&id), c.error == 0 ? 0 : -1);
            if (c.error != 0) {
                EXPECT_EQ(id.zorerrno, c.error);
            }
        }

        // The logout rolls the open transaction back.
        ASSERT_EQ(Put(id, "LOCALQ", "kept"), 0);
        ZORMSG_INFO nowait = Message("LOCALQ", "n", "n");
        ASSERT_EQ(zor_begin(&id), 0);
        EXPECT_EQ(zor_putmsg(&id, &nowait, const_cast<char*>("n"), M_NOWAIT), -1);
        EXPECT_EQ(id.zorerrno, 3);
        ZORMSG_INFO info{};
        EXPECT_EQ(GetBody(id, "LOCALQ", &info, 0), "kept");
        ASSERT_EQ(zor_logout(&id), 0);
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        EXPECT_EQ(Drain(id, "LOCALQ"), "kept");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

TEST(ApiTransactions, AProcessKilledInsideATransactionIsRolledBack) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    nodefix::Gate inside;
    const pid_t victim = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ASSERT_EQ(Put(id, "DISKQ", "taken"), 0);
        ASSERT_EQ(zor_begin(&id), 0);
        ASSERT_EQ(Put(id, "DISKQ", "ghost"), 0);
        ZORMSG_INFO info{};
        ASSERT_EQ(GetBody(id, "DISKQ", &info, 0), "taken");
        inside.Post();
        pause();
    });
    ASSERT_TRUE(inside.Wait(std::chrono::seconds(60)));
    kill(victim, SIGKILL);
    nodefix::WaitChild(victim);

    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        // The monitor notices the dead process within a few of its rounds.
        ZORMSG_INFO info{};
        EXPECT_EQ(GetBody(id, "DISKQ", &info, 60), "taken");
        EXPECT_EQ(Drain(id, "DISKQ"), "");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
