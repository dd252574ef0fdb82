// An idle node's kernel sleeps until its next tick: its main thread gives up
// the CPU a few times a tick, with messages waiting (some with a life) and a
// line that keeps failing to connect, not at a fixed pace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e_node.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

// Times the process's main thread gave up the CPU of its own; -1 when it
// cannot be read.
long VoluntarySwitches(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

std::string IdleNode(int farPort) {
    return "[System]\nProcessNum = 4\nZcliProcNum = 2\nSendBufferNum = 40\nRecvBufferNum = 40\nSuperviseFlag = 0\n"
           "ClientFlag = 0\nTimeV = 1\n"
           "[SelfNode]\nLocalNodeName = IDLE\n"
           "[UpNode]\n[UpNodeRecord]\nUpName = FAR\nNodeIP = 127.0.0.1\nConnPort = " + std::to_string(farPort) +
           "\nConnWaitTime = 60\n"
           "[SendQueue]\n[SendQueueRecord]\nQueSndName = TOFAR\nQueDestNode = FAR\nQueRcvName = R\n"
           "QueRecordNum = 20\nQueSpaceSize = 40\n"
           "[RecvQueue]\n[RecvQueueRecord]\nQueRcvName = Q\nQueRecordNum = 40\nQueSpaceSize = 80\n"
           "QueSaveMode = Disk\n";
}

TEST(Idle, AnIdleKernelWakesAFewTimesATick) {
    PairNode node("IDLE", nullptr);
    node.Start(IdleNode(FreePort()));
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  for (int i = 0; i < 15; ++i) {
                      for (const char* queue : {"Q", "TOFAR"}) {
                          std::string body = Body(100, static_cast<unsigned>(i));
                          ZORMSG_INFO info = Attributes(queue, "m" + std::to_string(i), BUF_MSG, body.size());
                          info.Expiry = i % 2 == 0 ? 3600 : -1;
                          ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 30), 0) << id.zorerrno;
                      }
                  }
              }),
              0);
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    std::this_thread::sleep_for(1s);  // the start's and the puts' own work done
    const long before = VoluntarySwitches(kernel);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(5s);
    const long woke = VoluntarySwitches(kernel) - before;
    // 5 ticks, each with its connect attempt and what the tick does; a kernel
    // waking at a pace of its own (100 a second) would be far past this.
    EXPECT_LE(woke, 60) << node.SysLog();
}

}  // namespace
