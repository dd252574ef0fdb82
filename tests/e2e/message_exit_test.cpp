// Two nodes started by `zor` on 127.0.0.1 whose line carries APISec: a buffer
// message put inside a transaction on the down node passes the message exit
// of its library, crosses the line sealed, and passes the exit again when the
// up node gets it inside a transaction, also when the get is rolled back and
// made again. A get whose exit cannot be loaded fails and leaves the message
// in its queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/zorapi.h"
#include "e2e_node.h"
#include "exit_nodes.h"
#include "kernel/records/lines_records.h"
#include "node/filenames.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::FreePort;
using e2e::PairNode;

TEST(MessageExit, APutAndAGetInTransactionsPassTheExitOfBothNodes) {
    PairNode up("NODEU", LINKEXIT_LIB_SEAL);
    PairNode down("NODED", LINKEXIT_LIB_SEAL);
    const int upPort = FreePort();
    ASSERT_NO_FATAL_FAILURE(up.Start(exitnodes::UpConfig(upPort)));
    const std::string queues = "[SendQueue]\n" + zortest::SendQueue("SQ", "NODEU", "QueRcvName = RQ\n") +
                               "[RecvQueue]\n" + zortest::RecvQueue("LQ");
    ASSERT_NO_FATAL_FAILURE(down.Start(exitnodes::DownConfig(FreePort(), upPort, "NetSec|APISec", queues)));
    ASSERT_TRUE(e2e::WaitFor([&] { return down.LineIn(SIP_CONNECTED) == 1; }, 60s)) << down.SysLog() << up.SysLog();

    const std::string body = "a body the exit seals\n\x01\xff";
    down.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ASSERT_EQ(zor_begin(&id), 0) << id.zorerrno;
                  std::string copy = body;
                  ZORMSG_INFO info = e2e::Attributes("SQ", "sealed", BUF_MSG, copy.size());
                  ASSERT_EQ(zor_putmsg(&id, &info, copy.data(), 60), 0) << id.zorerrno;
                  ASSERT_EQ(zor_commit(&id), 0) << id.zorerrno;
              }),
              0)
        << down.SysLog();

    up.Use();
    const std::string got = up.LogDir() + "/got.txt";
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  const auto get = [&] {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "RQ");
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, 60) != 0) return "<error " + std::to_string(id.zorerrno) + ">";
                      return std::string(content, static_cast<std::size_t>(info.MsgLen));
                  };
                  ASSERT_EQ(zor_begin(&id), 0) << id.zorerrno;
                  std::string text = get();
                  ASSERT_EQ(zor_rollback(&id), 0) << id.zorerrno;
                  ASSERT_EQ(zor_begin(&id), 0) << id.zorerrno;
                  text += "|" + get();
                  ASSERT_EQ(zor_commit(&id), 0) << id.zorerrno;
                  ZORMSG_INFO none{};
                  std::snprintf(none.QueName, sizeof none.QueName, "RQ");
                  char* content = nullptr;
                  EXPECT_EQ(zor_getmsg(&id, &none, &content, 0), -1);
                  zortest::WriteFile(got, text);
              }),
              0)
        << up.SysLog();
    EXPECT_EQ(zortest::ReadFile(got), body + "|" + body) << up.SysLog();
    EXPECT_EQ(up.SysLog().find("MessageOperation fail"), std::string::npos) << up.SysLog();
    EXPECT_EQ(down.SysLog().find("MessageOperation fail"), std::string::npos) << down.SysLog();
}

// Outside a transaction, a get that fails after the copy (here: the up
// node's exit library went missing once its line was up) reports its error
// and gives the message back: failed gets drain nothing, and once the
// library is back the messages are got whole, a big packet's received file
// kept until then.
TEST(MessageExit, GetsWhoseExitCannotLoadFailAndLeaveTheMessagesInTheirQueue) {
    PairNode up("NODEU", LINKEXIT_LIB_SEAL);
    PairNode down("NODED", LINKEXIT_LIB_SEAL);
    const int upPort = FreePort();
    ASSERT_NO_FATAL_FAILURE(up.Start(exitnodes::UpConfig(upPort)));
    const std::string queues = "[SendQueue]\n" + zortest::SendQueue("SQ", "NODEU", "QueRcvName = RQ\n");
    ASSERT_NO_FATAL_FAILURE(
        down.Start(exitnodes::DownConfig(FreePort(), upPort, "NetSec|APISec", queues, "MaxPktSize = 1\n")));
    ASSERT_TRUE(e2e::WaitFor([&] { return down.LineIn(SIP_CONNECTED) == 1; }, 60s)) << down.SysLog() << up.SysLog();
    const std::string away = up.ExitLib() + ".away";
    std::filesystem::rename(up.ExitLib(), away);

    // "long" is over MaxPktSize: it travels as a big-packet file.
    const std::vector<std::pair<std::string, std::string>> sent = {{"long", e2e::Body(3000, 1)},
                                                                    {"short", "a short body\n\x01\xff"}};
    const std::string bigPktName = down.LogDir() + "/bigpkt.txt";
    down.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (const auto& [name, body] : sent) {
                      std::string copy = body;
                      ZORMSG_INFO info = e2e::Attributes("SQ", name, BUF_MSG, copy.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, copy.data(), 60), 0) << id.zorerrno;
                      if (info.BigPktFlag == 1) zortest::WriteFile(bigPktName, BigPktName(info.SrcNode, info.MsgId));
                  }
              }),
              0)
        << down.SysLog();
    const std::string bigPkt = zortest::ReadFile(bigPktName);
    ASSERT_FALSE(bigPkt.empty()) << "the long message was not put as a big packet";

    up.Use();
    const std::string errors = up.LogDir() + "/errors.txt";
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  std::string codes;
                  for (int k = 0; k < 3; ++k) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "RQ");
                      char* content = nullptr;
                      const int result = zor_getmsg(&id, &info, &content, 30);
                      codes += std::to_string(result) + ":" + std::to_string(id.zorerrno) + " ";
                  }
                  zortest::WriteFile(errors, codes);
              }),
              0);
    EXPECT_EQ(zortest::ReadFile(errors), "-1:8 -1:8 -1:8 ") << up.SysLog();
    EXPECT_TRUE(std::filesystem::exists(up.FilesDir() + "/" + bigPkt)) << up.SysLog();

    std::filesystem::rename(away, up.ExitLib());
    std::vector<std::pair<std::string, std::string>> got;
    ASSERT_TRUE(e2e::WaitFor(
        [&] {
            for (auto& message : e2e::Drain("RQ")) got.push_back(std::move(message));
            return got.size() >= sent.size();
        },
        30s))
        << up.SysLog();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, sent) << up.SysLog();
    EXPECT_FALSE(std::filesystem::exists(up.FilesDir() + "/" + bigPkt));
}

}  // namespace
