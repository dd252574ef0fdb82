// A message handed out outside a transaction keeps its place in its queue
// until its reader names it again: taken, it leaves; given back, or its
// reader gone, it is back at the front as it was, same id, a file message's
// received file where it lies, even when puts filled the queue meanwhile.
// Nothing answers, and a request that names another message changes
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "node/env.h"
#include "node/prgtbl.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

enum class End { Taken, GivenBack, ReaderGone, WrongTime, WrongSlot };

struct HandOutCase {
    const char* what;
    const char* queue;
    int queueIdx;
    bool file;
    End end;
    const char* ready;  // the queue after it, head first
};

TEST(HandedOut, AMessageKeepsItsPlaceUntilItsReaderTakesIt) {
    const HandOutCase cases[] = {
        {"taken, memory queue", kRcvBuff, kRcvBuffIdx, false, End::Taken, "b,c,d,e"},
        {"taken, Disk queue", kRcvDisk, kRcvDiskIdx, false, End::Taken, "b,c,d,e"},
        {"given back, memory queue", kRcvBuff, kRcvBuffIdx, false, End::GivenBack, "a,b,c,d,e"},
        {"given back, Disk queue", kRcvDisk, kRcvDiskIdx, false, End::GivenBack, "a,b,c,d,e"},
        {"file given back, received file kept", kRcvDisk, kRcvDiskIdx, true, End::GivenBack, "a,b,c,d,e"},
        {"reader gone, Disk queue", kRcvDisk, kRcvDiskIdx, false, End::ReaderGone, "a,b,c,d,e"},
        {"another store time named", kRcvDisk, kRcvDiskIdx, false, End::WrongTime, "b,c,d,e"},
        {"another reader named", kRcvDisk, kRcvDiskIdx, false, End::WrongSlot, "b,c,d,e"},
    };
    KernelNode node;
    ASSERT_TRUE(node.ok());
    for (const HandOutCase& c : cases) {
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
            for (const char* name : {"b", "c", "d", "e"}) ASSERT_EQ(PutMsg(c.queue, name, name), kAnsPutOk);
            const int sndBuf = FreeSndBuf();
            const int rcvBuf = FreeRcvBuf();

            Serve(MakeGet(c.queue, ZORMSG_INFO{}, 0));
            const APP_QUE answer = InAnswer();
            ASSERT_EQ(answer.Command, kAnsGetOk);
            ZORMSG_INFO info{};
            const std::string data = ReadAnswer(answer, &info);
            ASSERT_EQ(ReadyNames(c.queueIdx), "b,c,d,e");
            EXPECT_EQ(RcvDes(c.queueIdx, answer.timeout).Status, kMsgHandedOut);
            // The queue is full: a put finds no descriptor the handed-out
            // message could lose.
            EXPECT_EQ(PutMsg(c.queue, "f", "f"), kAnsRcvQNoDes);

            APP_QUE named = NameHandedOut(c.end == End::Taken ? AQCMD_TAKEN : AQCMD_GIVEBACK, answer);
            if (c.end == End::WrongTime) named.BegRcvTime += 1;
            if (c.end == End::WrongSlot) {
                Register(1);
                named.RgsLoc = 1;
            }
            if (c.end == End::ReaderGone) {
                View().Api.AllPrgRgs[0].PID = -1;
                named = MakeBare(AQCMD_APDEAD, 0, 0);
            }
            Serve(named);

            EXPECT_EQ(AuxAnswer().Command, -1) << "nobody waits for an answer";
            EXPECT_EQ(InAnswer().Command, -1) << "nobody waits for an answer";
            EXPECT_EQ(ReadyNames(c.queueIdx), c.ready);
            EXPECT_EQ(TransRowOf(0).flag, 0);
            EXPECT_EQ(FreeSndBuf(), sndBuf);
            EXPECT_EQ(FreeRcvBuf(), rcvBuf);
            EXPECT_EQ(FreeRcvDes(c.queueIdx), c.end == End::Taken ? 1 : 0);
            if (std::string(c.ready).front() == 'a') {
                const MsgDes& head = RcvDes(c.queueIdx, RcvQRow(c.queueIdx).ReadyMsgsLinkHandle.Head);
                EXPECT_EQ(head.Status, kMsgReady);
                EXPECT_EQ(head.MsgId.time, info.MsgId.time);
                EXPECT_EQ(head.MsgId.id, info.MsgId.id);
                Register(0);
                std::string again;
                EXPECT_EQ(GetMsg(c.queue, &again), kAnsGetOk);
                EXPECT_EQ(again, data);
            }
            if (c.file) {
                EXPECT_TRUE(fs::exists(rcv + "/dst-a"));
            }
            Register(0);
            while (GetMsg(c.queue) == kAnsGetOk) {
            }
            // A message named wrongly is still handed out: its reader takes it.
            if (c.end == End::WrongTime || c.end == End::WrongSlot) Serve(NameHandedOut(AQCMD_TAKEN, answer));
            EXPECT_EQ(FreeRcvDes(c.queueIdx), 5);
            fs::remove(rcv + "/dst-a");
        }), 0) << c.what << "\n" << node.SysLog();
    }
}

}  // namespace
}  // namespace kerneltest
