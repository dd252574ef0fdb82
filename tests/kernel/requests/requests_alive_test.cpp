// A get whose requester is gone is not served: the message stays ready in
// its queue and the request's units go back, with no answer for nobody.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// A process that waits until it is killed, and is reaped when it was not.
struct ChildProcess {
    ChildProcess() : pid(fork()) {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~ChildProcess() { End(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    void End() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    pid_t pid;
};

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
        {"a process id taken by a process started after the login", 3, false},
    };
    KernelNode node;
    ASSERT_TRUE(node.ok());
    const pid_t ended = EndedPid();
    EXPECT_EQ(node.Run([&] {
        Register(0);
        Register(1);
        View().Api.AllPrgRgs[1].PID = ended;
        View().Api.AllPrgRgs[2].PID = -1;
        const ChildProcess later;
        Register(3);
        View().Api.AllPrgRgs[3].PID = later.pid;
        View().Api.AllPrgRgs[3].LoginTime -= 1000;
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

// A login found alive once is not taken for alive after its process ended,
// whether the process ended before or after its row was first looked at.
TEST(RequesterGone, ALoginServedOnceIsGoneWhenItsProcessEnds) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([&] {
        constexpr int kSlot = 1;
        ChildProcess client;
        Register(0);  // empties the queue after a get left unserved
        Register(kSlot);
        View().Api.AllPrgRgs[kSlot].PID = client.pid;
        for (const bool alive : {true, true, false, false}) {
            if (!alive) client.End();
            ASSERT_EQ(PutMsg(kRcvBuff, "m", "data"), kAnsPutOk);
            Serve(MakeGet(kRcvBuff, ZORMSG_INFO{}, 0, kSlot));
            const APP_QUE answer = InAnswer(kSlot);
            EXPECT_EQ(answer.Command, alive ? kAnsGetOk : -1);
            if (answer.Command == kAnsGetOk) ReadAnswer(answer);
            EXPECT_EQ(ReadyCount(kRcvBuffIdx), alive ? 0 : 1);
            if (!alive) {
                ASSERT_EQ(GetMsg(kRcvBuff), kAnsGetOk);
            }
        }
    }), 0);
}

}  // namespace
}  // namespace kerneltest
