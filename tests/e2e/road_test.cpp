// The single-node road through the real programs: `zor` starts a node from
// the shipped default configuration, applications put and get through
// libZorapi, the monitor cleans up after programs that die, and `zor
// -cstop -y` leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;
using zortest::RunProgram;
using zortest::RunResult;

using Road = NodeTest;

// Sizes around the unit boundaries: the first unit carries the 308-byte
// attribute record, the rest 1024 data bytes each.
class BufferRoad : public Road, public testing::WithParamInterface<const char*> {};

TEST_P(BufferRoad, MessagesComeBackByteIdenticalInOrder) {
    const char* queue = GetParam();
    const std::vector<std::size_t> sizes{0, 1, 716, 717, 1740, 1741, 4096, 100000};
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (std::size_t i = 0; i < sizes.size(); ++i) {
                      std::string body = Body(sizes[i], static_cast<unsigned>(i));
                      ZORMSG_INFO info = Attributes(queue, "m" + std::to_string(i), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << "size " << sizes[i] << " error "
                                                                             << id.zorerrno;
                  }
              }),
              0)
        << node_.SysLogText();

    // Another application gets them: same names, same bytes, put order.
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (std::size_t i = 0; i < sizes.size(); ++i) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      char* content = nullptr;
                      ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << "message " << i << " error "
                                                                         << id.zorerrno;
                      EXPECT_STREQ(info.MsgName, ("m" + std::to_string(i)).c_str());
                      ASSERT_EQ(info.MsgLen, static_cast<int32_t>(sizes[i]));
                      EXPECT_EQ(std::string(content, sizes[i]), Body(sizes[i], static_cast<unsigned>(i)))
                          << "message " << i;
                  }
                  // The queue is empty now: a get finds nothing (41).
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                  char* content = nullptr;
                  EXPECT_EQ(zor_getmsg(&id, &info, &content, 0), -1);
                  EXPECT_EQ(id.zorerrno, 41);
              }),
              0)
        << node_.SysLogText();

    EXPECT_EQ(FreeRcvBuf(), baseRcvBuf_);
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, BufferRoad, testing::Values("LOCALQ", "DISKQ"));

TEST_F(Road, FileMessageArrivesWithItsBytes) {
    // The send-files and receive-files directories are both ZORFILESDIR.
    const std::string files = node_.root() + "/files";
    const std::string payload = Body(5000, 3);
    zortest::WriteFile(files + "/report.dat", payload);

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  char names[] = "report.dat copy.dat";
                  ZORMSG_INFO info = Attributes("LOCALQ", "file", FILE_MSG, std::strlen(names));
                  ASSERT_EQ(zor_putmsg(&id, &info, names, 120), 0) << id.zorerrno;
              }),
              0)
        << node_.SysLogText();

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "LOCALQ");
                  char* content = nullptr;
                  ASSERT_EQ(zor_getmsg(&id, &info, &content, 5), 0) << id.zorerrno;
                  EXPECT_EQ(info.MsgType, FILE_MSG);
                  EXPECT_STREQ(info.MsgName, "file");
                  ASSERT_NE(content, nullptr);
                  const std::string name(content, static_cast<std::size_t>(info.MsgLen));
                  EXPECT_NE(name.find("copy.dat"), std::string::npos) << name;
              }),
              0)
        << node_.SysLogText();

    EXPECT_EQ(zortest::ReadFile(files + "/copy.dat"), payload);
    StopNode();
}

TEST_F(Road, MonitorFreesTheAnswerOfAKilledGetter) {
    // An application waits in a get; it is stopped, a message is delivered
    // to it (units of RcvBuf held by the answer), and then it is killed.
    nodefix::Gate loggedIn;
    const pid_t getter = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        loggedIn.Post();
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "LOCALQ");
        char* content = nullptr;
        zor_getmsg(&id, &info, &content, -1);
        for (;;) pause();
    });
    ASSERT_TRUE(loggedIn.Wait());
    ASSERT_TRUE(WaitFor([&] { return RowStatusOf(getter) == 3 && WaitingGetters("LOCALQ") == 1; }, 20s));
    ASSERT_EQ(kill(getter, SIGSTOP), 0);

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string body = Body(3000, 1);
                  ZORMSG_INFO info = Attributes("LOCALQ", "late", BUF_MSG, body.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
              }),
              0);
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() < baseRcvBuf_; }, 20s)) << "the answer holds no units";

    ASSERT_EQ(kill(getter, SIGKILL), 0);
    nodefix::WaitChild(getter);
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() == baseRcvBuf_ && RowStatusOf(getter) == 0; }, 30s))
        << "free units " << FreeRcvBuf() << " of " << baseRcvBuf_ << "\n"
        << node_.SysLogText();
    StopNode();
}

TEST_F(Road, KilledKernelIsClearedAndNotRestarted) {
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);

    ASSERT_TRUE(WaitFor([] { return KernelSlotPid(1) == 0; }, 30s)) << node_.SysLogText();
    EXPECT_NE(node_.SysLogText().find("KrnlPrgMoni dead, idx=1 [zord] pid=" + std::to_string(kernel)),
              std::string::npos);
    // Two more monitor rounds (3 s each): still nobody in the slot, and of
    // the node's programs only the monitor runs.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(KernelSlotPid(1), 0);
    const int monitor = KernelSlotPid(0);
    EXPECT_EQ(NodeProcesses(), std::vector<pid_t>{monitor});

    StopNode();
}

}  // namespace
