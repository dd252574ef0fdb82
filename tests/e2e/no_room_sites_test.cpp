// Two nodes made by `zor` on 127.0.0.1, HUB's kernel started with the
// platform's write fault: while a flag file names one of the files its
// receive path writes (the queue's data and descriptor files, the two files
// of the receive history), every write into that file fails with ENOSPC.
// HUB answers no room as recoverable, LEAF keeps the messages and tries
// again, and once the flag goes every message arrives exactly once, whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "zor/zor_test_util.h"

namespace no_room_sites {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;

// Six messages give two of each size SizeOf knows: m1 and m4 have 1500 bytes, m2 and m5 have 3000,
// m3 and m6 have 300. m0 goes ahead of them and is not counted here.
constexpr int kMessages = 6;

// Both nodes get the same pair of queues, one towards the peer and one named R, though the test
// only sends from LEAF's TOHUB to HUB's R.
std::string Queues(const std::string& peer) {
    return "[SendQueue]\n" +
           zortest::SendQueue("TO" + peer, peer, "QueRecordNum = 20\nQueSpaceSize = 200\nQueSndBlkTimeout = 3\n") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", "QueRecordNum = 20\nQueSpaceSize = 200\n");
}

std::string System(int port) { return zortest::SmallSystem("ListenPort = " + std::to_string(port) + "\nTimeV = 1\n"); }

// One block, a few blocks, many blocks.
std::size_t SizeOf(int k) { return k % 3 == 0 ? 300 : k % 3 == 1 ? 1500 : 3000; }

// name becomes the last part of the test's name; file is the text the test writes into the flag
// file to choose which writes fail.
struct Site {
    const char* name;
    const char* file;
};

class NoRoomSites : public testing::TestWithParam<Site> {
protected:
    // The variable is set only around HUB's start, so LEAF starts without the fault. It carries
    // just the path: the flag file does not exist yet, and HUB starts and connects with room
    // everywhere.
    void SetUp() override {
        const int port = e2e::FreePort();
        setenv("ZOR_NO_ROOM", Flag().c_str(), 1);
        // Not wrapped in an ASSERT, which would return before unsetenv and leave the variable set
        // for later tests in this process; the failure is looked at afterwards.
        hub_.Start(System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
                   Queues("LEAF"));
        unsetenv("ZOR_NO_ROOM");
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(leaf_.Start(
            System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
            zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(port) +
                                       "\nBeatTime = 1\nDeadTime = 10\nConnTime = 10\nConnWaitTime = 1\n") +
            Queues("HUB")));
        ASSERT_TRUE(WaitFor([&] { return leaf_.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf_.SysLog();
    }
    // SetUp hands this path to HUB and the test creates and removes the file there, so both must
    // take it from here.
    std::string Flag() const { return hub_.LogDir() + "/../no-room"; }

    // The number k seeds the body as well as naming the message, so Get can rebuild the expected
    // bytes from the name alone.
    void Put(int first, int count) {
        leaf_.Use();
        ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                      for (int k = first; k < first + count; ++k) {
                          std::string body = e2e::Body(SizeOf(k), static_cast<unsigned>(k));
                          ZORMSG_INFO info = e2e::Attributes("TOHUB", "m" + std::to_string(k), BUF_MSG, body.size());
                          ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 60), 0) << id.zorerrno;
                      }
                  }),
                  0)
            << leaf_.SysLog();
    }

    // Gets count messages on HUB and then makes sure no other follows.
    std::map<std::string, std::string> Get(int count) {
        hub_.Use();
        const std::string listing = hub_.LogDir() + "/got";
        EXPECT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                      std::string text;
                      for (int k = 0; k < count; ++k) {
                          ZORMSG_INFO info{};
                          std::snprintf(info.QueName, sizeof info.QueName, "R");
                          char* content = nullptr;
                          ASSERT_EQ(zor_getmsg(&id, &info, &content, 120), 0) << "message " << k << ": " << id.zorerrno;
                          // Skipping the leading m gives the number: "m4" yields 4, so the content
                          // must equal Body(1500, 4). A wrong length counts as damaged too, since
                          // the two strings then differ.
                          text += std::string(info.MsgName) + " " + std::to_string(info.MsgLen) + " " +
                                  (std::string(content, info.MsgLen) == e2e::Body(SizeOf(std::stoi(info.MsgName + 1)),
                                                                                   std::stoi(info.MsgName + 1))
                                       ? "whole"
                                       : "damaged") +
                                  "\n";
                      }
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "R");
                      char* content = nullptr;
                      // The short wait of 3 has to end without a message; the waits of 120 above
                      // leave time for LEAF's retries.
                      EXPECT_NE(zor_getmsg(&id, &info, &content, 3), 0) << "a message arrived twice";
                      zortest::WriteFile(listing, text);
                  }),
                  0)
            << hub_.SysLog() << leaf_.SysLog();
        std::map<std::string, std::string> got;
        const std::string text = zortest::ReadFile(listing);
        // A line such as "m4 1500 whole" becomes got["m4"] = "whole"; the length is passed over
        // and only helps someone reading the listing.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            const std::string name = line.substr(0, line.find(' '));
            // Checked before the assignment below, which would otherwise replace the first entry
            // and hide a repeated name.
            EXPECT_EQ(got.count(name), 0u) << name << " twice";
            got[name] = line.substr(line.rfind(' ') + 1);
        }
        return got;
    }

    PairNode hub_{"HUB", nullptr};
    PairNode leaf_{"LEAF", nullptr};
};

TEST_P(NoRoomSites, MessagesRefusedForWantOfRoomArriveOnceWhenRoomReturns) {
    // A message first, so that the history records exist before the fault.
    ASSERT_NO_FATAL_FAILURE(Put(0, 1));
    // Taking m0 here proves that HUB has stored it before the fault begins, and leaves R empty for
    // the second Get.
    ASSERT_EQ(Get(1).size(), 1u);
    // From here writes into the named file fail. Put still succeeds, because it only needs room in
    // LEAF's own queue.
    zortest::WriteFile(Flag(), std::string(GetParam().file) + "\n");
    ASSERT_NO_FATAL_FAILURE(Put(1, kMessages));
    // Without this wait the flag could go before HUB had refused anything, and the test would pass
    // without meeting the fault. The text is matched as the log spells it.
    ASSERT_TRUE(WaitFor([&] { return leaf_.SysLog().find("msg recovable error") != std::string::npos; }, 60s))
        << hub_.SysLog() << leaf_.SysLog();
    std::this_thread::sleep_for(3s);  // retries meet the full file too
    std::filesystem::remove(Flag());
    const auto got = Get(kMessages);
    EXPECT_EQ(got.size(), static_cast<std::size_t>(kMessages));
    // Starts at 1 because m0 was already taken. The count test keeps at() from throwing, so a lost
    // message is reported as "missing" beside its number.
    for (int k = 1; k <= kMessages; ++k)
        EXPECT_EQ(got.count("m" + std::to_string(k)) ? got.at("m" + std::to_string(k)) : "missing", "whole") << k;
    // An unrecoverable answer would mean that HUB had refused a message for good instead of asking
    // for it again.
    EXPECT_EQ(leaf_.SysLog().find("msg unrecovable error"), std::string::npos) << leaf_.SysLog();

    // HUB started again takes up nothing of the receptions it refused.
    hub_.Use();
    const auto stop = hub_.Zor({"-cstop", "-y"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    const auto start = hub_.Zor({});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err;
    // Get emptied R before the stop, so a message found now could only be one brought back by the
    // restart.
    EXPECT_EQ(e2e::RunApp([](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "R");
                  char* content = nullptr;
                  EXPECT_NE(zor_getmsg(&id, &info, &content, 3), 0) << info.MsgName << " came again after the restart";
              }),
              0)
        << hub_.SysLog();
}

// One run for each file, with a fresh pair of nodes each time. The first two files carry the name
// of queue R, the history files do not.
INSTANTIATE_TEST_SUITE_P(Files, NoRoomSites,
                         testing::Values(Site{"DataFile", "zor_rcvdata_R"}, Site{"DescriptorFile", "zor_rcvmsg_R"},
                                         Site{"HistoryRecords", "zor_old_msg"}, Site{"HistoryEntries", "zor_rcv_msg"}),
                         [](const testing::TestParamInfo<Site>& info) { return std::string(info.param.name); });

}  // namespace no_room_sites
