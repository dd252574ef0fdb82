// A message handed out outside a transaction whose reader never took it
// comes back to the front of its queue as it was: same id, a file
// message's received file kept where it lies. Nothing answers, and what
// cannot be kept is logged as lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "node/env.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

struct GiveBackCase {
    const char* what;
    const char* queue;
    int queueIdx;
    bool file;
    bool fileGone;       // the received file was removed before the give-back
    const char* ready;   // the queue after it, head first
    const char* log;
};

TEST(GiveBack, AMessageNobodyTookGoesBackToTheFrontOfItsQueue) {
    const GiveBackCase cases[] = {
        {"buffer, memory queue", kRcvBuff, kRcvBuffIdx, false, false, "a,b", "is back at the front of its queue"},
        {"buffer, Disk queue", kRcvDisk, kRcvDiskIdx, false, false, "a,b", "is back at the front of its queue"},
        {"file, received file kept", kRcvDisk, kRcvDiskIdx, true, false, "a,b", "is back at the front of its queue"},
        {"file whose received file is gone", kRcvDisk, kRcvDiskIdx, true, true, "b", "could not be stored: lost"},
    };
    KernelNode node;
    ASSERT_TRUE(node.ok());
    for (const GiveBackCase& c : cases) {
        EXPECT_EQ(node.Run([&] {
            Register(0);
            const std::string rcv = Env().RcvFilesDir;
            if (c.file) {
                std::ofstream(Env().SndFilesDir + "/src-a") << "file body";
                ZORMSG_INFO info = MakeInfo(c.queue, "a", FILE_MSG);
                Serve(MakePut(info, "\"" + Env().SndFilesDir + "/src-a\" \"dst-a\""));
                ASSERT_EQ(AuxAnswer().Command, kAnsPutOk);
            } else {
                ASSERT_EQ(PutMsg(c.queue, "a", std::string(1500, 'a')), kAnsPutOk);
            }
            ASSERT_EQ(PutMsg(c.queue, "b", "b"), kAnsPutOk);
            const int sndBuf = FreeSndBuf();
            const int rcvBuf = FreeRcvBuf();

            // Handed out, then given back as its reader's monitor does.
            Serve(MakeGet(c.queue, ZORMSG_INFO{}, 0));
            const APP_QUE answer = InAnswer();
            ASSERT_EQ(answer.Command, kAnsGetOk);
            ZORMSG_INFO info{};
            const std::string data = ReadAnswer(answer, &info);
            ASSERT_EQ(ReadyNames(c.queueIdx), "b");
            if (c.fileGone) fs::remove(rcv + "/dst-a");
            APP_QUE back = MakePut(info, data);
            back.Command = AQCMD_GIVEBACK;
            back.TxFlag = kTxFlagInTx;  // never a transaction's, whatever it says
            Serve(back);

            EXPECT_EQ(AuxAnswer().Command, -1) << "nobody waits for an answer";
            EXPECT_EQ(ReadyNames(c.queueIdx), c.ready);
            EXPECT_EQ(TransRowOf(0).flag, 0);
            EXPECT_EQ(FreeSndBuf(), sndBuf);
            EXPECT_EQ(FreeRcvBuf(), rcvBuf);
            if (!c.fileGone) {
                const MsgDes& head = RcvDes(c.queueIdx, RcvQRow(c.queueIdx).ReadyMsgsLinkHandle.Head);
                EXPECT_EQ(head.MsgId.time, info.MsgId.time);
                EXPECT_EQ(head.MsgId.id, info.MsgId.id);
                std::string again;
                ZORMSG_INFO got{};
                Serve(MakeGet(c.queue, ZORMSG_INFO{}, 0));
                again = ReadAnswer(InAnswer(), &got);
                EXPECT_EQ(again, data);
                EXPECT_STREQ(got.MsgName, "a");
            }
            if (c.file) {
                EXPECT_EQ(fs::exists(rcv + "/dst-a"), !c.fileGone);
            }
            while (GetMsg(c.queue) == kAnsGetOk) {
            }
            fs::remove(rcv + "/dst-a");
        }), 0) << c.what << "\n" << node.SysLog();
        EXPECT_NE(node.SysLog().find(c.log), std::string::npos) << c.what << "\n" << node.SysLog();
    }
}

}  // namespace
}  // namespace kerneltest
