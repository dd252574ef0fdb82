// The frame of the kernel-side programs: their program-table slot and the
// stop listener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/segments.h"
#include "node/signals.h"
#include "support/node_fixture.h"

namespace {

using namespace std::chrono_literals;

class KrnlPrgTest : public ::testing::Test {
protected:
    // Members are built in the order declared, so the directory exists before node_ is made and
    // outlives it at the end.
    nodefix::NodeDir dir_;
    nodefix::NodeHolder node_{nodefix::NodeShape::Small()};
};

TEST_F(KrnlPrgTest, EachProgramTakesItsOwnSlotAndStatusToolsShareFive) {
    ASSERT_TRUE(node_.ok());
    const int kernel = nodefix::RunChild([] {
        SetLogPrgId(kPrgKernel);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        EXPECT_EQ(KrnlPrgRegister(), kPrgKernel);
        // The kernel's program id is also the index of its slot.
        const KrnlPrgSlot& slot = View().Krnl.Ctrl->KrnlPrgTbl[kPrgKernel];
        EXPECT_EQ(slot.Pid, getpid());
        EXPECT_GT(slot.StartTime, 0);
        zo_end();
    });
    EXPECT_EQ(kernel, 0);
    const int status = nodefix::RunChild([] {
        SetLogPrgId(kPrgStatus);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        KrnlPrgSlot* table = View().Krnl.Ctrl->KrnlPrgTbl;
        table[6].Pid = 1;  // another status tool holds slot 6
        // Repeated calls from one process take a new slot each time: 5, then 7, 8 and 9, passing
        // over the occupied 6. With 5 to 9 all held, the next call gets -1 and slot 6 keeps its
        // holder.
        for (int expected : {5, 7, 8, 9}) EXPECT_EQ(KrnlPrgRegister(), expected);
        EXPECT_EQ(KrnlPrgRegister(), -1);
        EXPECT_EQ(table[6].Pid, 1);
        zo_end();
    });
    EXPECT_EQ(status, 0);
}

TEST_F(KrnlPrgTest, StopSignalRaisesTheFlag) {
    const int rc = nodefix::RunChild([] {
        SetLogPrgId(kPrgMonitor);
        ASSERT_EQ(CheckEnv(), 0);
        ASSERT_EQ(KrnlPrgStopSetup(), 0);
        EXPECT_EQ(KrnlPrgStopFlag(), 0);
        ASSERT_EQ(T_SendSignal(0, getpid()), 0);
        // The flag is raised by a listener running beside this code, so the test polls for it, for
        // at most 500 x 10 ms = 5 seconds, and stops as soon as it is set.
        for (int i = 0; i < 500 && KrnlPrgStopFlag() == 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(KrnlPrgStopFlag(), 1);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(dir_.SysLogText().find("KrnlPrgStopListen sig=0, pid="), std::string::npos);
}

}  // namespace
