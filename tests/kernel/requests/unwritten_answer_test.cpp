// A get whose answer cannot be written (QIN full of answers another reader
// has not read) is answered once QIN has room again, at the kernel's tick:
// its reader waits for it without a limit. The message it was to carry stays
// ready meanwhile, and goes out once.
#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/process/zord.h"
#include "kernel/rcvq/rcvq.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

constexpr int kReader = 0;
constexpr int kSleeper = 1;  // a reader that does not read its answers

int Getters(int r) { return RcvQRow(r).ZorMsgGetorHandle.Num; }

// Fills QIN with answers for the sleeper until it takes no more; how many.
int FillQin() {
    APP_QUE filler = MakeBare(kAnsGetNoMsg, kSleeper, 0);
    filler.mtype = filler.rtype;
    int written = 0;
    while (T_QueWrite(View().QIN, &filler, sizeof filler) == 0) ++written;
    return written;
}

void DrainQin() {
    while (TakeAnswer(View().QIN, kSleeper + kRgsTypeBase).Command != -1) {
    }
}

void Tick() {
    KernelTimer().KrnlTimeIntval = 1;
    KernelTimer().LastTick = static_cast<std::int32_t>(std::time(nullptr));
    MoniMsgs();
}

struct UnwrittenCase {
    const char* what;
    int timeout;
    int txFlag;
    bool message;       // a message is ready for the get
    std::int32_t code;  // the answer that reaches the reader in the end
};

TEST(UnwrittenAnswer, AGetWhoseAnswerFindsQinFullIsAnsweredOnceQinHasRoom) {
    const UnwrittenCase cases[] = {
        {"delivery, no wait", 0, 0, true, kAnsGetOk},
        {"delivery, M_NOWAIT", kGetNoWait, 0, true, kAnsGetOk},
        {"delivery, waiting get", 5, 0, true, kAnsGetOk},
        {"delivery in a transaction", 0, kTxFlagInTx, true, kAnsGetOk},
        {"nothing to get, no wait", 0, 0, false, kAnsGetNoMsg},
        {"nothing to get, M_NOWAIT", kGetNoWait, 0, false, kAnsGetNoMsg},
    };
    for (const UnwrittenCase& c : cases) {
        SCOPED_TRACE(c.what);
        KernelNode node;
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.Run([&] {
            Register(kReader);
            if (c.message) {
                ASSERT_EQ(PutMsg(kRcvDisk, "m", "body", kReader), kAnsPutOk);
            }
            const int rcvBuf = FreeRcvBuf();
            ASSERT_GT(FillQin(), 0);

            APP_QUE get = MakeGet(kRcvDisk, ZORMSG_INFO{}, c.timeout, kReader);
            get.TxFlag = c.txFlag;
            get.QueryTime = 4711;
            Serve(get);
            EXPECT_EQ(InAnswer(kReader).Command, -1);
            // Nothing is lost while the answer waits: the message stays
            // ready and its copy went back to RcvBuf.
            Tick();
            EXPECT_EQ(InAnswer(kReader).Command, -1);
            EXPECT_EQ(Getters(kRcvDiskIdx), 1);
            EXPECT_EQ(ReadyCount(kRcvDiskIdx), c.message ? 1 : 0);
            EXPECT_EQ(FreeRcvBuf(), rcvBuf);

            DrainQin();
            Tick();
            const APP_QUE answer = InAnswer(kReader);
            ASSERT_EQ(answer.Command, c.code);
            EXPECT_EQ(answer.QueryTime, 4711);
            EXPECT_EQ(Getters(kRcvDiskIdx), 0);
            if (c.message) {
                EXPECT_EQ(ReadAnswer(answer), "body");
                if (c.txFlag == kTxFlagInTx) {
                    Serve(MakeBare(AQCMD_COMMIT, kReader));
                    EXPECT_EQ(AuxAnswer(kReader).Command, kAnsCommitOk);
                } else {
                    Serve(NameHandedOut(AQCMD_TAKEN, answer));
                }
            }
            // Answered once.
            Tick();
            EXPECT_EQ(InAnswer(kReader).Command, -1);
            EXPECT_EQ(ReadyCount(kRcvDiskIdx), 0);
            EXPECT_EQ(GetMsg(kRcvDisk, nullptr, kReader), kAnsGetNoMsg);
            EXPECT_EQ(FreeRcvBuf(), rcvBuf);
        }), 0) << node.SysLog();
        EXPECT_NE(node.SysLog().find("krnl snd Ans for getmsg to API fail!"), std::string::npos);
    }
}

}  // namespace
}  // namespace kerneltest
