// Two nodes made by `zor` on 127.0.0.1, LEAF's kernel started with the
// platform's write fault: while a flag file names LEAF's send-queue
// descriptor file, every write into it fails with ENOSPC. Messages stored
// before the fault start to be sent while it holds, so the "sending" status
// of each cannot be stored: LEAF keeps them and tries again, and once the
// flag goes every message arrives exactly once, in the order it was put.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "zor/zor_test_util.h"

namespace unstored_status {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

constexpr int kMessages = 5;
constexpr const char* kUnstored = "GenerateMsgReqId : SetStatus error";

std::string Queues(const std::string& peer) {
    return "[SendQueue]\n" +
           zortest::SendQueue("TO" + peer, peer, "QueRecordNum = 20\nQueSpaceSize = 200\nQueSndBlkTimeout = 2\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", "QueRecordNum = 20\nQueSpaceSize = 200\n");
}

std::string System(int port) { return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\n"); }

std::size_t SizeOf(int k) { return k % 2 == 0 ? 300 : 3000; }

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(UnstoredSendingStatus, MessagesWaitWhileTheirStatusCannotBeStoredAndArriveOnceInOrder) {
    PairNode hub{"HUB", nullptr};
    PairNode leaf{"LEAF", nullptr};
    const int hubPort = e2e::FreePort();
    const std::string flag = leaf.LogDir() + "/../no-room";
    setenv("ZOR_NO_ROOM", flag.c_str(), 1);
    leaf.Start(System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
               zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(hubPort) +
                                          "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
               Queues("HUB"));
    unsetenv("ZOR_NO_ROOM");
    ASSERT_FALSE(HasFatalFailure());

    // Stored while HUB is away, then started with LEAF's descriptors full.
    leaf.Use();
    ASSERT_EQ(e2e::RunApp([](ZOR_ID& id) {
                  for (int k = 0; k < kMessages; ++k) {
                      std::string body = e2e::Body(SizeOf(k), static_cast<unsigned>(k));
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", "m" + std::to_string(k), BUF_MSG, body.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << leaf.SysLog();
    zortest::WriteFile(flag, "zor_sndmsg_TOHUB\n");
    ASSERT_NO_FATAL_FAILURE(hub.Start(System(hubPort) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" +
                                      zortest::DownNode("LEAF") + Queues("LEAF")));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();
    ASSERT_TRUE(WaitFor([&] { return leaf.SysLog().find(kUnstored) != std::string::npos; }, 60s)) << leaf.SysLog();
    std::this_thread::sleep_for(5s);  // retries meet the full file too
    const std::string whileFull = leaf.SysLog();
    EXPECT_LE(Count(whileFull, kUnstored), static_cast<std::size_t>(kMessages)) << whileFull;
    std::filesystem::remove(flag);

    hub.Use();
    std::vector<std::pair<std::string, std::string>> got;
    WaitFor(
        [&] {
            for (auto& message : e2e::Drain("R")) got.push_back(std::move(message));
            return got.size() >= static_cast<std::size_t>(kMessages);
        },
        60s);
    std::this_thread::sleep_for(3s);  // nothing more may follow
    for (auto& message : e2e::Drain("R")) got.push_back(std::move(message));
    std::vector<std::string> names;
    for (const auto& [name, body] : got) {
        names.push_back(name);
        EXPECT_TRUE(body == e2e::Body(SizeOf(std::stoi(name.substr(1))), std::stoi(name.substr(1)))) << name;
    }
    std::vector<std::string> want;
    for (int k = 0; k < kMessages; ++k) want.push_back("m" + std::to_string(k));
    EXPECT_EQ(names, want) << hub.SysLog() << leaf.SysLog();
}

}  // namespace unstored_status
