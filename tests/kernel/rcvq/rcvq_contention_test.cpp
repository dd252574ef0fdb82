// Two processes storing into and getting from the same receive queues at
// once (as the kernel and the publish/subscribe broker do) take turns on SEM
// member 4: no message is lost, duplicated or mixed, and every descriptor
// and unit is back on its free list at the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kernel/app_codes.h"
#include "kernel/kernel_node_fixture.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "node/msgdes.h"
#include "node/queuefile.h"
#include "node/segments.h"

namespace kerneltest {
namespace {

constexpr int kRounds = 150;

// A message whose every byte follows from its sender and number.
std::string Body(int sender, int k) {
    const size_t n = 100 + static_cast<size_t>((sender * 7 + k * 13) % 1500);
    std::string text = std::to_string(sender) + ":" + std::to_string(k) + ":";
    while (text.size() < n) text += static_cast<char>('a' + (sender + k + text.size()) % 26);
    return text;
}

bool WellFormed(const std::string& data) {
    const size_t a = data.find(':'), b = data.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    return data == Body(std::stoi(data.substr(0, a)), std::stoi(data.substr(a + 1, b - a - 1)));
}

// Gets one message of the queue, any; false when none was ready. Member 4 is
// held from the get to its end, as every caller must.
bool GetOne(int r, const char* queue, int& got) {
    APP_QUE get = MakeGet(queue, ZORMSG_INFO{}, 0);
    SemHold lock(kSemRcvQue);
    const int d = RcvMsgFromRcvQue(r, &get, nullptr, nullptr, nullptr, 0);
    if (d == kGetNothingMatched) return false;
    EXPECT_GE(d, 0);
    if (d < 0) return false;
    EXPECT_EQ(EndGetMsg(r, d, 0, &get, 0), 0);
    EXPECT_TRUE(WellFormed(ReadAnswerTaken(r, d, get)));
    ++got;
    return true;
}

void Worker(int sender, const std::string& countFile, nodefix::Gate& go) {
    ASSERT_TRUE(go.Wait());
    int got = 0;
    for (int k = 0; k < kRounds; ++k) {
        const int r = k % 2 == 0 ? kRcvBuffIdx : kRcvDiskIdx;
        const char* queue = r == kRcvBuffIdx ? kRcvBuff : kRcvDisk;
        ZORMSG_INFO info = MakeInfo(queue, "contended");
        APP_QUE put = MakePut(info, Body(sender, k));
        int rc;
        // A full queue: take one out and try again.
        while ((rc = SndMsgToRcvQue(r, &put, &info, nullptr, 0, 0)) == -3 || rc == -2) GetOne(r, queue, got);
        ASSERT_EQ(rc, 0);
        GetOne(r, queue, got);
    }
    std::ofstream(countFile) << got;
}

int ReadCount(const std::string& path) {
    int n = -1;
    std::ifstream(path) >> n;
    return n;
}

using RcvqContention = NodeTest;

TEST_F(RcvqContention, TwoProcessesCorruptNothing) {
    ASSERT_TRUE(node_.ok());
    nodefix::Gate go;
    const std::string countA = node_.root() + "/a.count", countB = node_.root() + "/b.count";
    const pid_t a = node_.Start([&] { Worker(1, countA, go); });
    const pid_t b = node_.Start([&] { Worker(2, countB, go); }, kPrgPsBroker);
    go.Post();
    go.Post();
    EXPECT_EQ(nodefix::WaitChild(a), 0);
    EXPECT_EQ(nodefix::WaitChild(b), 0);
    const int gotByWorkers = ReadCount(countA) + ReadCount(countB);

    InNode([gotByWorkers] {
        int drained = 0;
        while (GetOne(kRcvBuffIdx, kRcvBuff, drained)) {
        }
        while (GetOne(kRcvDiskIdx, kRcvDisk, drained)) {
        }
        EXPECT_EQ(gotByWorkers + drained, 2 * kRounds);
        for (int r : {kRcvBuffIdx, kRcvDiskIdx}) {
            const RecvQueueRecord& rec = View().Msg.RecvQueue[r];
            EXPECT_EQ(FreeRcvDes(r), rec.QueRecordNum) << r;
            EXPECT_EQ(FreeRcvUnits(r), rec.QueSpaceSize) << r;
            EXPECT_EQ(ReadyCount(r), 0) << r;
        }
        EXPECT_EQ(FreeSndBuf(), View().Api.Head->SendBufferNum);
        EXPECT_EQ(FreeRcvBuf(), View().Api.Head->RecvBufferNum);
        // The Disk queue's descriptor file holds no message any more.
        const int fd = open(View().Msg.RcvQTbl[kRcvDiskIdx].MsgDesFile, O_RDONLY);
        ASSERT_GE(fd, 0);
        MsgDes record;
        for (int i = 0; ReadAt(fd, &record, sizeof record, static_cast<int64_t>(i) * kMsgDesSize) == 0; ++i)
            EXPECT_FALSE(MsgDesValid(&record)) << i;
        close(fd);
    });
}

}  // namespace
}  // namespace kerneltest
