// The single-node road through the real programs: `zor` starts a node from
// the shipped default configuration, applications put and get through
// libZorapi, the monitor cleans up after programs that die, and `zor
// -cstop -y` leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Puts a buffer message and gets it back: the same bytes.
void PutAndGetBack(ZOR_ID& id, const char* queue, const std::string& body) {
    std::string sent = body;
    ZORMSG_INFO put = Attributes(queue, "back", BUF_MSG, sent.size());
    ASSERT_EQ(zor_putmsg(&id, &put, sent.data(), 120), 0) << id.zorerrno;
    ZORMSG_INFO get{};
    std::snprintf(get.QueName, sizeof get.QueName, "%s", queue);
    char* content = nullptr;
    ASSERT_EQ(zor_getmsg(&id, &get, &content, 5), 0) << id.zorerrno;
    ASSERT_EQ(std::string(content, static_cast<std::size_t>(get.MsgLen)), body);
}

// The kernel takes a request as soon as it is written, not at its next
// timed pass. Only that each round trip is served is asserted; the times
// are printed (a round trip that waited for the timer takes 10 ms or more).
TEST_F(Road, RequestsAreServedWithoutWaitingForTheTimer) {
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  std::vector<double> ms;
                  for (unsigned n = 0; n < 40; ++n) {
                      const auto begin = std::chrono::steady_clock::now();
                      PutAndGetBack(id, "LOCALQ", Body(1024, n));
                      if (testing::Test::HasFatalFailure()) return;
                      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                                       .count());
                  }
                  std::sort(ms.begin(), ms.end());
                  std::printf("put+get round trip: median %.3f ms, slowest %.3f ms\n", ms[ms.size() / 2], ms.back());
              }),
              0)
        << node_.SysLogText();
    StopNode();
}

// A file message whose file is big is copied off the kernel's loop: small
// messages are served meanwhile, and the file arrives whole, the sender's
// file stays, and no temporary is left behind.
TEST_F(Road, BigFileIsCopiedWhileSmallMessagesFlow) {
    const std::string files = node_.root() + "/files";
    const std::string payload = Body(3 << 20, 5);
    zortest::WriteFile(files + "/big.dat", payload);

    const pid_t small = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        for (unsigned n = 0; n < 30 && !testing::Test::HasFatalFailure(); ++n) PutAndGetBack(id, "DISKQ", Body(100, n));
        zor_logout(&id);
    });
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (const char* target : {"got1.dat", "sub/got2.dat"}) {
                      std::string names = std::string("big.dat ") + target;
                      ZORMSG_INFO info = Attributes("LOCALQ", target, FILE_MSG, names.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, names.data(), 120), 0) << id.zorerrno;
                      ZORMSG_INFO get{};
                      std::snprintf(get.QueName, sizeof get.QueName, "LOCALQ");
                      char* content = nullptr;
                      ASSERT_EQ(zor_getmsg(&id, &get, &content, 30), 0) << id.zorerrno;
                      EXPECT_STREQ(get.MsgName, target);
                  }
                  // A target that exists already fails the put, as for a small file.
                  std::string names = "big.dat got1.dat";
                  ZORMSG_INFO info = Attributes("LOCALQ", "again", FILE_MSG, names.size());
                  EXPECT_EQ(zor_putmsg(&id, &info, names.data(), 120), -1);
              }),
              0)
        << node_.SysLogText();
    EXPECT_EQ(nodefix::WaitChild(small), 0);

    EXPECT_TRUE(zortest::ReadFile(files + "/got1.dat") == payload);
    EXPECT_TRUE(zortest::ReadFile(files + "/sub/got2.dat") == payload);
    EXPECT_TRUE(zortest::ReadFile(files + "/big.dat") == payload);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(files))
        EXPECT_EQ(entry.path().string().find("!"), std::string::npos) << entry.path();
    StopNode();
}

// A kernel killed while it copies a big file loses nothing: the sender's
// file is whole, a put that was answered has its whole file, and the
// target never holds a part of the file.
TEST_F(Road, KernelKilledDuringABigCopyLeavesNoPartFile) {
    const std::string files = node_.root() + "/files";
    const std::string payload = Body(64 << 20, 7);
    zortest::WriteFile(files + "/huge.dat", payload);
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);

    int answered[2];
    ASSERT_EQ(pipe(answered), 0);
    const pid_t putter = nodefix::StartChild([&] {
        close(answered[0]);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        std::string names = "huge.dat copy.dat";
        ZORMSG_INFO info = Attributes("LOCALQ", "huge", FILE_MSG, names.size());
        const char ok = zor_putmsg(&id, &info, names.data(), 120) == 0 ? 1 : 0;
        ASSERT_EQ(write(answered[1], &ok, 1), 1);
    });
    close(answered[1]);
    // Kill it as soon as the copy shows, or when the put is answered first.
    const std::string temp = files + "/copy.dat.zorc!";
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(temp) && !std::filesystem::exists(files + "/copy.dat") &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(100us);
    ASSERT_EQ(kill(kernel, SIGKILL), 0);
    // A put the dead kernel cannot answer would wait its whole time-out.
    pollfd answer{answered[0], POLLIN, 0};
    char ok = 0;
    const bool got = poll(&answer, 1, 5000) == 1 && read(answered[0], &ok, 1) == 1;
    close(answered[0]);
    if (!got) kill(putter, SIGKILL);
    nodefix::WaitChild(putter);

    EXPECT_TRUE(zortest::ReadFile(files + "/huge.dat") == payload);
    if (ok == 1 || std::filesystem::exists(files + "/copy.dat")) {
        EXPECT_TRUE(zortest::ReadFile(files + "/copy.dat") == payload);
    }
    std::printf("the put was %s before the kill\n", ok == 1 ? "answered" : "not answered");
    ASSERT_TRUE(WaitFor([] { return KernelSlotPid(1) == 0; }, 30s)) << node_.SysLogText();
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
