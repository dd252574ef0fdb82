// Attaching node programs (forked children) to a node held by a creator
// child: the process view, read-only mapping in API mode, and the undo of a
// failed attach.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "node/attach.h"
#include "node/bqs.h"
#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"
#include "public/ipc.h"
#include "support/node_fixture.h"

namespace {

using nodefix::NodeHolder;
using nodefix::NodeShape;
using nodefix::RunChild;

// Attaching is done in RunChild children while a NodeHolder keeps the node, so the test process
// stays detached and each attempt begins with a fresh process view.
class Attach : public ::testing::Test {
protected:
    nodefix::NodeDir dir_;
};

TEST_F(Attach, MapsEveryTableAndOpensEveryHandle) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  // Set before zoinit, so that the trace of the attach itself goes to zord.dbg,
                  // where the end of this test looks for it.
                  SetLogPrgId(kPrgKernel);
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0) << LastCode();
                  const ProcessView& v = View();
                  EXPECT_TRUE(v.Attached);
                  EXPECT_STREQ(v.Krnl.Ctrl->Good, "Good!");
                  EXPECT_EQ(v.Krnl.Ctrl->Sys.ProcessNum, 2);
                  EXPECT_EQ(v.Api.Head->ProcessNum, 2);
                  EXPECT_EQ(v.Msg.Head->RcvQueNum, 2);
                  // The handles are the queues' indexes in the queue system, given in order of
                  // creation: QIN, QOUT, QAUX.
                  EXPECT_EQ(v.QIN, 0);
                  EXPECT_EQ(v.QOUT, 1);
                  EXPECT_EQ(v.QAUX, 2);
                  EXPECT_EQ(BqsTypeCount(), 2 + 2 + 10);  // one event per record type
                  ASSERT_GE(v.SemSet, 0);
                  // Taking the semaphore and giving it back proves that the set can be used, and
                  // leaves its count as it was for the second attach.
                  EXPECT_EQ(T_SemP_6(v.SemSet, kSemRcvQue), 0);
                  EXPECT_EQ(T_SemV_6(v.SemSet, kSemRcvQue), 0);
                  EXPECT_EQ(v.OldMsgFile, Env().MsgDir + "/zor_old_msg");
                  EXPECT_EQ(v.RcvMsgFile, Env().MsgDir + "/zor_rcv_msg");
                  EXPECT_EQ(v.PubQueRowBefore, -1);  // no publish/subscribe
                  v.Krnl.Ctrl->Sys.KrnlRunFlag = 1;   // mode 0 writes the kernel segment
                  v.Msg.SndQ[0].InUse = 1;

                  // Detaching must also reset the view: a pointer left in it would lead to memory
                  // that is no longer mapped, and a handle to a queue that is closed.
                  EXPECT_EQ(zo_end(), 0);
                  EXPECT_FALSE(View().Attached);
                  EXPECT_EQ(View().Krnl.Head, nullptr);
                  EXPECT_EQ(View().QIN, -1);
                  EXPECT_EQ(T_CheckBqs(), -1);
                  // Detached cleanly: the next attach starts afresh.
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0) << LastCode();
                  // The holder keeps the segments alive, so the value written before zo_end is
                  // still there, which shows that both attaches reached the same memory.
                  EXPECT_EQ(View().Krnl.Ctrl->Sys.KrnlRunFlag, 1);
                  zo_end();
              }),
              0);
    const std::string trace = dir_.DbgLogText("zord.dbg");
    EXPECT_NE(trace.find("MsgShmOpen: Zor_ShmOpen OK"), std::string::npos) << trace;
    EXPECT_NE(trace.find("KrnlQueOpen: T_QueOpen [QAUX] OK"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ZORSemOpen: Zor_SemOpen OK"), std::string::npos) << trace;
}

// A write through a read-only mapping must fault; the child reports a fault
// caught by its own handler (or the sanitizer's) instead of surviving it.
int WriteInChild(int mode, const std::function<void(const ProcessView&)>& write) {
    // Returns the child's exit code: 0 when the write went through and the checks held, 77 when
    // the handler caught the fault.
    return RunChild([&] {
        ASSERT_EQ(zoinit(mode), 0) << LastCode();
        // Installed only after the attach, so a fault inside zoinit is not taken for the expected
        // one. _exit may be called from a signal handler, whereas exit may not.
        struct sigaction action {};
        action.sa_handler = [](int) { _exit(77); };
        sigaction(SIGSEGV, &action, nullptr);
        // Platforms differ in which of the two signals a forbidden write raises, so both are
        // caught.
        sigaction(SIGBUS, &action, nullptr);
        write(View());
    });
}

// RunChild reports a child killed by a signal as 128 plus the signal's number; with SIGSEGV as 11
// on Linux that gives 139.
bool Faulted(int code) { return code == 77 || code == 128 + SIGSEGV || code == 128 + SIGBUS; }

TEST_F(Attach, ApiModeMapsKernelAndMessageSegmentsReadOnly) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(WriteInChild(kAttachApi,
                           [](const ProcessView& v) {
                               v.Api.Head->Reserved = 7;  // the API segment stays writable
                               EXPECT_EQ(v.Krnl.Ctrl->Sys.ProcessNum, 2);  // readable
                           }),
              0);
    // The first fault ends the child, so each segment needs a child of its own; two writes in one
    // would test only the first.
    EXPECT_PRED1(Faulted, WriteInChild(kAttachApi, [](const ProcessView& v) {
                     v.Krnl.Ctrl->Sys.KrnlRunFlag = 1;
                 }));
    EXPECT_PRED1(Faulted, WriteInChild(kAttachApi, [](const ProcessView& v) {
                     v.Msg.SndQ[0].MsgNum = 1;
                 }));
    // Mode 0 for comparison: the same writes go through.
    EXPECT_EQ(WriteInChild(kAttachReadWrite,
                           [](const ProcessView& v) {
                               v.Krnl.Ctrl->Sys.KrnlRunFlag = 1;
                               v.Msg.SndQ[0].MsgNum = 1;
                           }),
              0);
}

TEST_F(Attach, MissingMessageDirectoryFailsWithCode4) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  // Removed in the child alone, so the variable stays set for later tests. The
                  // node is running, which leaves the environment as the only cause of failure.
                  unsetenv("ZORMSGDIR");
                  CheckEnv();  // forgets what an earlier test of this process read
                  EXPECT_EQ(zoinit(kAttachReadWrite), -1);
                  EXPECT_EQ(LastCode(), kErrEnv);
                  EXPECT_FALSE(View().Attached);
                  EXPECT_EQ(View().Krnl.Head, nullptr);
                  EXPECT_EQ(T_CheckBqs(), -1);
              }),
              0);
}

TEST_F(Attach, NodeNotRunningFailsAtTheFirstOpen) {
    // No NodeHolder is made here, so there is no queue system to open and the attach ends at
    // SysOpen.
    EXPECT_EQ(RunChild([] {
                  EXPECT_EQ(zoinit(kAttachReadWrite), -1);
                  EXPECT_EQ(LastCode(), kBqsErrShmMap);
                  EXPECT_EQ(T_CheckBqs(), -1);
              }),
              0);
    const std::string log = dir_.SysLogText();
    // The same code, 203, is logged twice: by SysOpen for the call that failed, and by zoinit for
    // the step it gave up at.
    EXPECT_NE(log.find("SysOpen: T_OpenBqs error, Ret = 203."), std::string::npos) << log;
    EXPECT_NE(log.find("zoinit(0): SysOpen error, Ret = 203."), std::string::npos) << log;
}

TEST_F(Attach, SecondAttachIsRefusedAndTheFirstKeepsWorking) {
    NodeHolder node(NodeShape::Small());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  ASSERT_EQ(zoinit(kAttachReadWrite), 0);
                  // The refusal must not run the undo of a failed attach, because that would unmap
                  // the segments and close the queues the first attach is using. The round trip
                  // through QAUX below shows they still work.
                  EXPECT_EQ(zoinit(kAttachReadWrite), -1);
                  EXPECT_EQ(LastCode(), kErrAttached);
                  // The first four bytes are the message type, so the read asks for type 11. It
                  // returns the whole length, two 4-byte numbers, hence 8.
                  const std::int32_t message[2] = {11, 42};
                  std::int32_t back[2] = {};
                  EXPECT_EQ(T_QueWrite(View().QAUX, message, sizeof message), 0) << LastCode();
                  EXPECT_EQ(T_QueRead(View().QAUX, back, sizeof back, 11, 0), 8) << LastCode();
                  EXPECT_EQ(back[1], 42);
              }),
              0);
}

// A failure at any step undoes the steps before it: the process is left
// detached, and trying again fails the same way rather than as "attached".
TEST_F(Attach, FailedStepUndoesTheEarlierOnes) {
    // A case spoils the node in one of two ways: shape changes what the creator is asked to make,
    // damage alters what it has made. The one not used stays empty.
    struct Case {
        const char* step;
        int code;
        std::function<void(NodeShape&)> shape;
        std::function<void(nodefix::NodeObjects&)> damage;
    };
    const Case cases[] = {
        {"KrnlShmOpen", kErrBadSegment, {},
         [](nodefix::NodeObjects& o) { static_cast<KrnlShmHead*>(o.krnl)->TotalLen += 8; }},
        {"ApiShmOpen", kErrBadSegment, {},
         [](nodefix::NodeObjects& o) { static_cast<ApiShmHead*>(o.api)->SendBufferNum = -1; }},
        {"MsgShmOpen", kErrBadSegment, {},
         [](nodefix::NodeObjects& o) { static_cast<MsgShmHead*>(o.msg)->TotalLen = 0; }},
        {"KrnlQueOpen", kBqsErrNotFound, {},
         // QAUX gone (its record freed, the event set left alone)
         [](nodefix::NodeObjects&) { bqs::State().Ctl->Que[2].Used = 0; }},
        {"ZORSemOpen", 1103, [](NodeShape& s) { s.createSem = false; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        NodeShape shape = NodeShape::Small();
        // Calling an empty std::function throws, and most cases have no shape.
        if (c.shape) c.shape(shape);
        NodeHolder node(shape, c.damage);
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(RunChild([&] {
                      // Anything the first attempt left open would change the second one's code,
                      // for example to kBqsErrAlreadyOpen from a queue system that was not closed.
                      for (int attempt = 0; attempt < 2; ++attempt) {
                          EXPECT_EQ(zoinit(kAttachReadWrite), -1);
                          EXPECT_EQ(LastCode(), c.code);
                          EXPECT_FALSE(View().Attached);
                          EXPECT_EQ(View().Krnl.Head, nullptr);
                          EXPECT_EQ(View().Msg.Head, nullptr);
                          EXPECT_EQ(View().QIN, -1);
                          EXPECT_EQ(View().SemSet, -1);
                          // The queue system is opened before the steps tested here, so each of
                          // these failures has to close it again.
                          EXPECT_EQ(T_CheckBqs(), -1);
                      }
                  }),
                  0);
        // The 0 in the text is the attach mode passed to zoinit, kAttachReadWrite.
        const std::string want =
            "zoinit(0): " + std::string(c.step) + " error, Ret = " + std::to_string(c.code) + ".";
        // The cases share one log, but each names its own step, so a line from an earlier case
        // cannot satisfy a later one.
        EXPECT_NE(dir_.SysLogText().find(want), std::string::npos) << want;
    }
}

TEST_F(Attach, PublishSubscribeRowsAreCached) {
    NodeShape shape = NodeShape::Small();
    // Without this flag the cached rows stay at -1, as the first test checks for PubQueRowBefore.
    shape.sys.PubSubFlag = 1;
    shape.msg.RcvQueNum = 7;  // 2 configured, 2 publish, 2 subscription, control
    shape.msg.PubQueNum = 2;
    shape.msg.SubQueNum = 2;
    NodeHolder node(shape);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  ASSERT_EQ(zoinit(kAttachApi), 0) << LastCode();
                  // The rows are counted back from the end: 0 and 1 are configured queues, 2 and 3
                  // publish, 4 and 5 subscription, 6 control. Each RowBefore value is the number
                  // of rows ahead of its group, and so also the index of the group's first row.
                  EXPECT_EQ(View().PubQueRowBefore, 2);  // 7 - 2 - 2 - 1
                  EXPECT_EQ(View().SubQueRowBefore, 4);  // 7 - 2 - 1
                  EXPECT_EQ(View().SubCtrlQueRow, 6);    // the last row
              }),
              0);
}

TEST_F(Attach, PublishSubscribeCountsBeyondTheRowsAreRefused) {
    NodeShape shape = NodeShape::Small();
    shape.sys.PubSubFlag = 1;
    // Two publish queues, two subscription queues and the control row need 5 rows. With 3 the
    // first publish row would come out as 3 - 2 - 2 - 1 = -2, an index before the table.
    shape.msg.RcvQueNum = 3;
    shape.msg.PubQueNum = 2;
    shape.msg.SubQueNum = 2;
    NodeHolder node(shape);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(RunChild([] {
                  EXPECT_EQ(zoinit(kAttachReadWrite), -1);
                  EXPECT_EQ(LastCode(), kErrBadSegment);
                  // The counts are read from segments that are already mapped, so this refusal too
                  // has to undo the attach.
                  EXPECT_EQ(T_CheckBqs(), -1);
              }),
              0);
}

}  // namespace
