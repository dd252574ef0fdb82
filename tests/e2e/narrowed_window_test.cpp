// A send window made narrower across a restart: LEAF stops (cleanly, or its
// kernel is killed) with eight messages being sent, their acknowledgements
// lost on the line, and four waiting behind them, and starts again with
// QueSndMsgNum lowered from eight to four. The messages that find no slot at
// start take slots as they free, before the waiting ones, and each is
// checked with HUB first: every message arrives once and in order, whether
// HUB had got them before the stop or not, and LEAF keeps none. One of them
// that an application deletes while it waits for a slot is found and never
// sent.
//
// Fewer priorities across a restart: LEAF stops with messages of its last
// priority being sent and waiting and starts again with that priority gone.
// They are kept at the lowest priority left, the ones in flight checked with
// HUB first: each arrives once and in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "node/log.h"
#include "node/segments.h"
#include "support/fault_proxy.h"
#include "support/file_text.h"
#include "zor/zor_test_util.h"

namespace narrowed_window {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;
using faultrig::Faults;

constexpr int kInFlight = 8;
constexpr int kNarrowed = 4;
constexpr int kWaiting = 4;

std::string System(int listenPort) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) +
                                "\nTimeV = 1\nRcvHistoryMsgNum = 50\nSendBufferNum = 40\nRecvBufferNum = 40\n");
}

std::string HubConfig(int port) {
    return System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") +
           "[RecvQueue]\n" + zortest::RecvQueue("R", "QueRecordNum = 50\nQueSpaceSize = 100\n");
}

// priorities 0: the queue's default ones; else PriorNo 1 ... priorities.
std::string LeafConfig(int proxyPort, int window, int priorities = 0) {
    std::string priorRecords;
    for (int no = 1; no <= priorities; ++no)
        priorRecords += "[PriorRecord]\nPriorNo = " + std::to_string(no) + "\nPriorSndBlkNum = 1\n";
    return System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(proxyPort) +
                                      "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n") +
           "[SendQueue]\n" +
           zortest::SendQueue("TOHUB", "HUB",
                              "QueRecordNum = 50\nQueSpaceSize = 100\nQueSndBlkSize = 1\nQueSndBlkTimeout = 3\n"
                              "QueSndMsgNum = " + std::to_string(window) + "\n") +
           priorRecords;
}

std::string Name(int k) { return "m" + std::to_string(k); }

// Puts m<from> ... ; ids (when given) gets their message ids, from index 0.
void PutNumbered(const PairNode& leaf, int from, int count, ZORMSG_ID* ids = nullptr, int priorNo = 4) {
    leaf.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (int k = from; k < from + count; ++k) {
                      const std::string body = "body of " + Name(k);
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", Name(k), BUF_MSG, body.size());
                      info.PriorNo = static_cast<char>(priorNo);
                      ASSERT_EQ(zor_putmsg(&id, &info, const_cast<char*>(body.data()), 60), 0) << id.zorerrno;
                      if (ids != nullptr) ids[k - from] = info.MsgId;
                  }
              }),
              0)
        << leaf.SysLog();
}

// An application deletes the message of that id from LEAF's queue.
void DeleteById(const PairNode& leaf, const ZORMSG_ID& msgId) {
    leaf.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  ZORMSG_INFO info{};
                  std::snprintf(info.QueName, sizeof info.QueName, "TOHUB");
                  info.MsgId = msgId;
                  ASSERT_EQ(zor_delmsg(&id, &info, nullptr), 0) << id.zorerrno;
              }),
              0)
        << leaf.SysLog();
}

// LEAF's messages for HUB being sent (status 2), over every priority.
int LeafSending(const PairNode& leaf) {
    leaf.Use();
    return e2e::ReadTables<int>([] {
        const MsgShmView& msg = View().Msg;
        int sending = 0;
        for (int p = 0; p < kPriorityRowsPerQueue; ++p)
            sending += msg.PriorityDesTbl[msg.SndQ[0].PriorityPtr + p].SndingMsgs.Num;
        return sending;
    });
}

// Messages LEAF still holds for HUB.
int LeafHolds(const PairNode& leaf) {
    leaf.Use();
    return e2e::ReadTables<int>([] { return View().Msg.SndQ[0].MsgNum; });
}

int HubReady(const PairNode& hub) {
    hub.Use();
    return e2e::ReadTables<int>([] { return View().Msg.RcvQTbl[0].ReadyMsgsLinkHandle.Num; });
}

struct Case {
    const char* name;
    bool hubGotThem;  // HUB got the messages in flight; only its answers were lost
    int deleted;      // a message without a slot deleted before the line is back, -1 none
    bool killed;      // LEAF's kernel is killed (-9) instead of stopped
};

// The clean stop, or the kill of the kernel and the abort that clears what
// is left of the node.
void StopLeaf(const PairNode& leaf, bool killed) {
    leaf.Use();
    if (killed) {
        const int kernel = e2e::KernelSlotPid(kPrgKernel);
        ASSERT_GT(kernel, 0);
        kill(kernel, SIGKILL);
        leaf.Zor({"-cabort", "-y"});
        ASSERT_TRUE(WaitFor([] { return e2e::NodeProcesses().empty(); }, 30s));
        return;
    }
    const zortest::RunResult stop = leaf.Zor({"-cstop", "-y"});
    ASSERT_EQ(stop.exitCode, 0) << stop.out << stop.err << leaf.SysLog();
}

// HUB's names. A getter asks for a limited time: on a loaded machine the
// restart, the checks and the narrower window can take longer, so it asks
// again until all came, then once more for anything that came twice.
std::vector<std::string> AllNames(const PairNode& hub, std::size_t expected) {
    std::vector<std::string> got;
    for (const auto giveUp = std::chrono::steady_clock::now() + 90s;
         got.size() < expected && std::chrono::steady_clock::now() < giveUp;) {
        const std::vector<std::string> more = GetNames(hub, "R", expected - got.size(), 15);
        got.insert(got.end(), more.begin(), more.end());
    }
    const std::vector<std::string> extra = GetNames(hub, "R", 1, 3);
    got.insert(got.end(), extra.begin(), extra.end());
    return got;
}

class NarrowedWindow : public testing::TestWithParam<Case> {};

TEST_P(NarrowedWindow, MessagesInFlightBeyondTheNewWindowArriveOnceAndInOrder) {
    const Case& c = GetParam();
    const int hubPort = e2e::FreePort();
    faultrig::FaultProxy proxy(hubPort);
    ASSERT_GT(proxy.port(), 0);
    PairNode hub("HUB", nullptr), leaf("LEAF", nullptr);
    ASSERT_NO_FATAL_FAILURE(hub.Start(HubConfig(hubPort)));
    ASSERT_NO_FATAL_FAILURE(leaf.Start(LeafConfig(proxy.port(), kInFlight)));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();

    // A first message crosses, which takes the window through the reset
    // that opens it on the line.
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 0, 1));
    ASSERT_TRUE(WaitFor([&] { return HubReady(hub) == 1 && LeafHolds(leaf) == 0; }, 60s)) << leaf.SysLog();
    // Then the line holds the messages in flight: none is acknowledged.
    proxy.SetFaults(Faults{.dropRate = 1.0, .repliesOnly = c.hubGotThem});
    e2e::Shared<std::array<ZORMSG_ID, kInFlight>> ids;
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 1, kInFlight, ids->data()));
    ASSERT_TRUE(WaitFor([&] { return LeafSending(leaf) == kInFlight; }, 60s)) << leaf.SysLog();
    if (c.hubGotThem) {
        ASSERT_TRUE(WaitFor([&] { return HubReady(hub) == 1 + kInFlight; }, 60s)) << hub.SysLog();
    }
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 1 + kInFlight, kWaiting));

    ASSERT_NO_FATAL_FAILURE(StopLeaf(leaf, c.killed));
    proxy.SetFaults(Faults{});
    proxy.Cut();
    proxy.Refuse(c.deleted >= 0);
    ASSERT_NO_FATAL_FAILURE(leaf.Start(LeafConfig(proxy.port(), kNarrowed)));
    EXPECT_EQ(zortest::Occurrences(leaf.SysLog(), std::to_string(kInFlight - kNarrowed) +
                                                      " messages being sent wait for a free slot"),
              1)
        << leaf.SysLog();
    if (c.deleted >= 0) {
        ASSERT_NO_FATAL_FAILURE(DeleteById(leaf, (*ids)[static_cast<std::size_t>(c.deleted - 1)]));
        EXPECT_EQ(LeafSending(leaf), kInFlight - 1);
        proxy.Refuse(false);
    }

    const int all = 1 + kInFlight + kWaiting;
    std::vector<std::string> expected;
    for (int k = 0; k < all; ++k)
        if (k != c.deleted) expected.push_back(Name(k));
    EXPECT_EQ(AllNames(hub, expected.size()), expected) << leaf.SysLog();
    EXPECT_TRUE(WaitFor([&] { return LeafHolds(leaf) == 0; }, 60s)) << leaf.SysLog();
}

class LoweredPriorities : public testing::TestWithParam<Case> {};

TEST_P(LoweredPriorities, MessagesOfAPriorityNoLongerThereArriveOnceAndInOrder) {
    const Case& c = GetParam();
    constexpr int kPriorities = 3, kLastPriorNo = kPriorities, kSlots = 3, kBehind = 2;
    const int hubPort = e2e::FreePort();
    faultrig::FaultProxy proxy(hubPort);
    ASSERT_GT(proxy.port(), 0);
    PairNode hub("HUB", nullptr), leaf("LEAF", nullptr);
    ASSERT_NO_FATAL_FAILURE(hub.Start(HubConfig(hubPort)));
    ASSERT_NO_FATAL_FAILURE(leaf.Start(LeafConfig(proxy.port(), kSlots, kPriorities)));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();

    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 0, 1, nullptr, 1));
    ASSERT_TRUE(WaitFor([&] { return HubReady(hub) == 1 && LeafHolds(leaf) == 0; }, 60s)) << leaf.SysLog();
    proxy.SetFaults(Faults{.dropRate = 1.0, .repliesOnly = c.hubGotThem});
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 1, kSlots, nullptr, kLastPriorNo));
    ASSERT_TRUE(WaitFor([&] { return LeafSending(leaf) == kSlots; }, 60s)) << leaf.SysLog();
    if (c.hubGotThem) {
        ASSERT_TRUE(WaitFor([&] { return HubReady(hub) == 1 + kSlots; }, 60s)) << hub.SysLog();
    }
    ASSERT_NO_FATAL_FAILURE(PutNumbered(leaf, 1 + kSlots, kBehind, nullptr, kLastPriorNo));

    ASSERT_NO_FATAL_FAILURE(StopLeaf(leaf, c.killed));
    proxy.SetFaults(Faults{});
    proxy.Cut();
    ASSERT_NO_FATAL_FAILURE(leaf.Start(LeafConfig(proxy.port(), kSlots, 1)));
    EXPECT_EQ(zortest::Occurrences(leaf.SysLog(), std::to_string(kSlots + kBehind) +
                                                      " messages stored under a priority beyond PriorNum = 1"),
              1)
        << leaf.SysLog();

    std::vector<std::string> expected;
    for (int k = 0; k < 1 + kSlots + kBehind; ++k) expected.push_back(Name(k));
    EXPECT_EQ(AllNames(hub, expected.size()), expected) << leaf.SysLog();
    EXPECT_TRUE(WaitFor([&] { return LeafHolds(leaf) == 0; }, 60s)) << leaf.SysLog();
}

INSTANTIATE_TEST_SUITE_P(Receiver, NarrowedWindow,
                         testing::Values(Case{"HadNone", false, -1, false}, Case{"HadThemAll", true, -1, false},
                                         Case{"HadThemAllAndTheSenderWasKilled", true, -1, true},
                                         Case{"HadNoneAndOneIsDeleted", false, kInFlight - 1, false}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Receiver, LoweredPriorities,
                         testing::Values(Case{"HadNone", false, -1, false}, Case{"HadThemAll", true, -1, false},
                                         Case{"HadThemAllAndTheSenderWasKilled", true, -1, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace narrowed_window
