// Two nodes made by `zor` on 127.0.0.1: HUB receives files into a small
// filesystem of its own (a tmpfs in a private mount namespace) with no
// minimum free space, so its writes run out of room in the middle of a
// message. Nothing accepted may be lost for that: HUB refuses the blocks as
// recoverable, LEAF keeps the messages and retries, and once room is given
// back every message arrives exactly once with its bytes. Meanwhile the
// sending side tells of a message held back for long.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "support/cannot_run_here.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr std::size_t kFileSize = 10 * 1024 * 1024;
constexpr int kFiles = 4;
constexpr const char* kHeld = "no room to store the message";

std::string Queues(const std::string& peer) {
    return "[SendQueue]\n" +
           zortest::SendQueue("TO" + peer, peer, "QueRecordNum = 20\nQueSpaceSize = 100\nQueSndBlkTimeout = 5\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", "QueRecordNum = 20\nQueSpaceSize = 100\n");
}

std::string System(int port) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\nMinDiskSize = 0\n");
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class NoRoom : public testing::Test {
protected:
    void SetUp() override {
        // Mounts made here stay inside this test's process and its children.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return zortest::CannotRunHere(std::string("no private mount namespace here: ") + std::strerror(errno));
        // Room for every file once the filler goes, for a little before.
        const std::string size = "size=" + std::to_string((kFiles + 2) * kFileSize);
        if (mount("zortmp", HubFiles().c_str(), "tmpfs", 0, size.c_str()) != 0)
            return zortest::CannotRunHere(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
        mounted_ = true;
        const int port = e2e::FreePort();
        ASSERT_NO_FATAL_FAILURE(hub_.Start(System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" +
                                           zortest::DownNode("LEAF") + Queues("LEAF")));
        ASSERT_NO_FATAL_FAILURE(leaf_.Start(
            System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
            zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(port) +
                                       "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
            Queues("HUB")));
        ASSERT_TRUE(WaitFor([&] { return leaf_.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf_.SysLog();
    }
    void TearDown() override {
        if (!mounted_) return;
        hub_.Zor({"-cabort", "-y"});
        umount2(HubFiles().c_str(), MNT_DETACH);
    }
    std::string HubFiles() const { return hub_.LogDir() + "/../files"; }
    std::string LeafFiles() const { return leaf_.LogDir() + "/../files"; }

    PairNode hub_{"HUB", nullptr};
    PairNode leaf_{"LEAF", nullptr};
    bool mounted_ = false;
};

TEST_F(NoRoom, FilesHeldBackForWantOfSpaceArriveOnceWhenSpaceReturns) {
    // Two megabytes left: every message starts and then runs out of room.
    const std::string filler = HubFiles() + "/filler";
    zortest::WriteFile(filler, std::string((kFiles + 2) * kFileSize - 2 * 1024 * 1024, 'f'));

    std::vector<std::string> bodies;
    leaf_.Use();
    for (int k = 0; k < kFiles; ++k) {
        bodies.push_back(e2e::Body(kFileSize, 11 + k));
        zortest::WriteFile(LeafFiles() + "/src" + std::to_string(k), bodies.back());
    }
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (int k = 0; k < kFiles; ++k) {
                      std::string names = "src" + std::to_string(k) + " got" + std::to_string(k);
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", "f" + std::to_string(k), FILE_MSG, names.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, names.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << leaf_.SysLog();

    ASSERT_TRUE(WaitFor([&] { return hub_.SysLog().find(kHeld) != std::string::npos; }, 120s)) << hub_.SysLog();
    // Refusals go on while the space stays short, each message named once;
    // the sender tells of a message held back for long and keeps it.
    EXPECT_TRUE(WaitFor([&] { return leaf_.SysLog().find("held back by the receiver") != std::string::npos; }, 120s))
        << leaf_.SysLog();
    const std::string whileShort = hub_.SysLog();
    const std::size_t held = Count(whileShort, kHeld);
    std::printf("held-back lines while short: %zu for %d messages; log %zu bytes\n", held, kFiles, whileShort.size());
    EXPECT_LE(held, static_cast<std::size_t>(kFiles)) << whileShort;
    EXPECT_NE(whileShort.find("free "), std::string::npos);
    EXPECT_NE(whileShort.find("RcvQName = [R]"), std::string::npos);

    std::filesystem::remove(filler);
    hub_.Use();
    std::vector<std::string> got;
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (int k = 0; k < kFiles; ++k) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "R");
                      char* content = nullptr;
                      ASSERT_EQ(zor_getmsg(&id, &info, &content, 240), 0) << "message " << k << ": " << id.zorerrno;
                      text += std::string(info.MsgName) + "\n";
                  }
                  // Exactly once: nothing follows.
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "R");
                  char* content = nullptr;
                  EXPECT_NE(zor_getmsg(&id, &info, &content, 3), 0) << "a message arrived twice";
                  zortest::WriteFile(hub_.LogDir() + "/got.txt", text);
              }),
              0)
        << hub_.SysLog() << leaf_.SysLog();
    EXPECT_EQ(zortest::ReadFile(hub_.LogDir() + "/got.txt"), "f0\nf1\nf2\nf3\n");
    for (int k = 0; k < kFiles; ++k)
        EXPECT_TRUE(zortest::ReadFile(HubFiles() + "/got" + std::to_string(k)) == bodies[k]) << "file " << k;
    EXPECT_EQ(leaf_.SysLog().find("msg unrecovable error"), std::string::npos) << leaf_.SysLog();
}

}  // namespace
