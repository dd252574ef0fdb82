// The subscription check: owners that died, subscriptions whose time ran
// out, and the clock it runs on.
#include <sys/wait.h>
#include <unistd.h>

#include "broker_test_util.h"
#include "kernel/app_codes.h"
#include "kernel/requests/requests_test_util.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "psbroker/broker_loop.h"

namespace brokertest {
namespace {

using kerneltest::ReadyCount;

pid_t EndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(BrokerTest, CheckFreesDeadOwnersAndExpiredSubscriptions) {
    InBroker([] {
        kerneltest::Register(1);
        ZORMSG_INFO gone{}, kept{}, persistent{}, timed{};
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .slot = 1}, &gone), kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "stock", .queue = kSubQ2, .slot = 1, .persist = 1},
                        &persistent),
                  kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/sport"}, &kept), kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_SUB, .topic = "news/weather", .expiry = 10}, &timed), kAnsSubOk);
        ASSERT_EQ(Serve({.command = AQCMD_PUB, .topic = "stock"}), kAnsPubOk);
        ASSERT_EQ(ReadyCount(SubRow(kSubQ)), 1);

        View().Api.AllPrgRgs[1].PID = EndedProcess();
        const TopicTree tree = SharedTree();
        CheckSubRecords(tree, 4);
        EXPECT_EQ(SubsWithId(gone.MsgId), 0);
        EXPECT_EQ(ReadyCount(SubRow(kSubQ)), 0);  // its pending copy went with it
        EXPECT_EQ(SubsWithId(persistent.MsgId), 1);
        EXPECT_EQ(SubsWithId(kept.MsgId), 1);
        EXPECT_EQ(SubsWithId(timed.MsgId), 1);  // 6 seconds left
        CheckSubRecords(tree, 6);
        EXPECT_EQ(SubsWithId(timed.MsgId), 0);
        EXPECT_EQ(SubsWithId(kept.MsgId), 1);
    });
    const std::string log = node_.SysLog();
    EXPECT_NE(log.find("RgsLoc=1,Subscriber["), std::string::npos) << log;
    EXPECT_NE(log.find("] is dead, in Topic [stock]"), std::string::npos);
    EXPECT_NE(log.find("] is timeout in Topic [weather]"), std::string::npos);
}

TEST_F(BrokerTest, CheckClockFollowsTimeV) {
    InBroker([] {
        constexpr int32_t kTimeV = 30;
        TopicCheckClock clock;
        const struct {
            int64_t now;
            int32_t interval;
        } steps[] = {
            {1000, kTimeV},  // the first check
            {1010, -1},      // not due yet
            {1031, 31},      // the time that passed
            {1000, -1},      // clock set back: skipped, the new time is the base
            {1029, -1},
            {1030, 30},
            {5000, kTimeV},  // clock set forward: one TimeV, not the jump
            {5091, kTimeV},  // 91 > TimeV + 60
            {5181, 90},
        };
        for (const auto& s : steps) EXPECT_EQ(clock.Interval(s.now, kTimeV), s.interval) << s.now;
    });
    const std::string log = node_.SysLog();
    EXPECT_NE(log.find("TopicCheck: 1000 < 1031 sys time must have been changed back."), std::string::npos);
    EXPECT_NE(log.find("TopicCheck: 5000 >> 1030, sys time must have been changed forward."), std::string::npos);
}

}  // namespace
}  // namespace brokertest
