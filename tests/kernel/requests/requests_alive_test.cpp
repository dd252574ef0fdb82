// A get whose requester is gone is not served: the message stays ready in
// its queue and the request's units go back, with no answer for nobody.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel/kernel_node_fixture.h"
#include "node/prgtbl.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

// A process id that ran and has ended (reaped).
pid_t EndedPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(RequesterGone, AGetOfAGoneProcessLeavesItsMessageInTheQueue) {
    struct Case {
        const char* who;
        int slot;
        bool served;
    };
    const Case cases[] = {
        {"a live login", 0, true},
        {"a login whose process ended", 1, false},
        {"a free row", 2, false},
    };
    KernelNode node;
    ASSERT_TRUE(node.ok());
    const pid_t ended = EndedPid();
    EXPECT_EQ(node.Run([&] {
        Register(0);
        Register(1);
        View().Api.AllPrgRgs[1].PID = ended;
        View().Api.AllPrgRgs[2].PID = -1;
        for (const Case& c : cases) {
            ASSERT_EQ(PutMsg(kRcvBuff, "kept", "data"), kAnsPutOk) << c.who;
            const int sndBuf = FreeSndBuf();
            const int rcvBuf = FreeRcvBuf();
            Serve(MakeGet(kRcvBuff, ZORMSG_INFO{}, 0, c.slot));
            const APP_QUE answer = InAnswer(c.slot);
            EXPECT_EQ(answer.Command, c.served ? kAnsGetOk : -1) << c.who;
            if (answer.Command == kAnsGetOk) ReadAnswer(answer);
            EXPECT_EQ(ReadyNames(kRcvBuffIdx), c.served ? "" : "kept") << c.who;
            EXPECT_EQ(FreeSndBuf(), sndBuf) << c.who;
            EXPECT_EQ(FreeRcvBuf(), rcvBuf) << c.who;
            if (!c.served) {
                ASSERT_EQ(GetMsg(kRcvBuff), kAnsGetOk) << c.who;  // empties the queue again
            }
        }
    }), 0);
    EXPECT_NE(node.SysLog().find("requester of slot 1 is gone, Command=1 on [" + std::string(kRcvBuff) +
                                 "] not served"),
              std::string::npos)
        << node.SysLog();
}

// A put inside the transaction of a process that is gone would open a
// transaction nobody ends (the monitor may have rolled the row back
// already): it is not stored. Outside a transaction the put is stored.
TEST(RequesterGone, APutInsideTheTransactionOfAGoneProcessIsNotStored) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    const pid_t ended = EndedPid();
    EXPECT_EQ(node.Run([&] {
        Register(1);
        View().Api.AllPrgRgs[1].PID = ended;
        const int sndBuf = FreeSndBuf();
        ZORMSG_INFO inTx = MakeInfo(kRcvBuff, "late");
        Serve(MakePut(inTx, "data", 1, kTxFlagInTx));
        EXPECT_EQ(AuxAnswer(1).Command, -1);
        EXPECT_EQ(TransRowOf(1).flag, 0);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), "");
        ZORMSG_INFO plain = MakeInfo(kRcvBuff, "plain");
        Serve(MakePut(plain, "data", 1, 0));
        EXPECT_EQ(AuxAnswer(1).Command, kAnsPutOk);
        EXPECT_EQ(ReadyNames(kRcvBuffIdx), "plain");
    }), 0);
    EXPECT_NE(node.SysLog().find("requester of slot 1 is gone, Command=0"), std::string::npos) << node.SysLog();
}

}  // namespace
}  // namespace kerneltest
