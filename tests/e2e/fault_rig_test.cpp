// The fault rig: numbered messages (buffers and files, two priorities) go
// from LEAF to HUB's Disk queue through the fault proxy while it drops,
// duplicates, delays, trickles and cuts the line, and while each kernel is
// killed with -9 (twice) and started again by `zor`. Every message must arrive
// exactly once, in order within its priority. The test prints the counts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_node.h"
#include "kernel/records/lines_records.h"
#include "node/log.h"
#include "node/segments.h"
#include "support/fault_proxy.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using e2e::PairNode;
using e2e::WaitFor;
using faultrig::Faults;

constexpr int kBatches = 8;
constexpr int kFileEvery = 5;       // every fifth message is a file

// Messages per batch: 20 in the test run; scripts/fault_rig.sh sets
// ZOR_FAULT_RIG_PER_BATCH for the long run (10 000 messages).
int PerBatch() {
    const char* text = std::getenv("ZOR_FAULT_RIG_PER_BATCH");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 20;
}

// Which chunks the proxy drops or doubles; ZOR_FAULT_RIG_SEED picks others.
unsigned Seed() {
    const char* text = std::getenv("ZOR_FAULT_RIG_SEED");
    return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 7;
}

std::string System(int listenPort) {
    const char* trace = std::getenv("ZOR_FAULT_RIG_TRACE");
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) +
                                "\nTimeV = 1\nRcvHistoryMsgNum = 50\nSendBufferNum = 40\nRecvBufferNum = 40\n" +
                                (trace ? std::string("DebugMode = ") + trace + "\nDebugLevel = DEBL4\n" : ""));
}

// Room for every message of the run in both queues.
std::string Queues(const std::string& peer) {
    const int records = PerBatch() * kBatches + 20;
    const std::string size =
        "QueRecordNum = " + std::to_string(records) + "\nQueSpaceSize = " + std::to_string(records * 5) + "\n";
    const std::string window = "QueSndMsgNum = 4\nQueSndBlkSize = 1\nQueSndBlkTimeout = 3\n";
    return "[SendQueue]\n" + zortest::SendQueue("TO" + peer, peer, size + window) +
           "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 2\n[PriorRecord]\nPriorNo = 2\nPriorSndBlkNum = 1\n"
           "[RecvQueue]\n" + zortest::RecvQueue("R", size);
}

std::string HubConfig(int port) {
    return System(port) + "[SelfNode]\nLocalNodeName = HUB\n[DownNode]\n" + zortest::DownNode("LEAF") + Queues("LEAF");
}

std::string LeafConfig(int proxyPort) {
    return System(e2e::FreePort()) + "[SelfNode]\nLocalNodeName = LEAF\n[UpNode]\n" +
           zortest::UpNode("HUB", "NodeIP = 127.0.0.1\nConnPort = " + std::to_string(proxyPort) +
                                      "\nBeatTime = 1\nDeadTime = 4\nConnTime = 5\nConnWaitTime = 1\n") +
           Queues("HUB");
}

struct Message {
    int number;
    int priority;
    bool file;
    std::string name() const { return "p" + std::to_string(priority) + "-" + std::to_string(number); }
    std::string body() const { return e2e::Body(static_cast<std::size_t>(number * 97 % 3000), static_cast<unsigned>(number)); }
};

std::string FilesDir(const PairNode& node) { return node.LogDir() + "/../files"; }

void PutBatch(const PairNode& leaf, const std::vector<Message>& batch) {
    for (const Message& m : batch)
        if (m.file) zortest::WriteFile(FilesDir(leaf) + "/" + m.name() + ".dat", m.body());
    leaf.Use();
    ASSERT_EQ(e2e::RunApp([&](ZOR_ID& id) {
                  for (const Message& m : batch) {
                      std::string data = m.file ? m.name() + ".dat got-" + m.name() + ".dat" : m.body();
                      ZORMSG_INFO info = e2e::Attributes("TOHUB", m.name(), m.file ? FILE_MSG : BUF_MSG, data.size());
                      info.PriorNo = static_cast<char>(m.priority);
                      ASSERT_EQ(zor_putmsg(&id, &info, data.data(), 60), 0) << id.zorerrno;
                  }
              }),
              0)
        << leaf.SysLog();
}

// Messages LEAF still holds for HUB (stored and not yet acknowledged whole).
int LeafStillHolds(const PairNode& leaf) {
    leaf.Use();
    return e2e::ReadTables<int>([] { return View().Msg.SndQ[0].MsgNum; });
}

void KillKernel(PairNode& node, const std::string& config) {
    node.Use();
    const int kernel = e2e::KernelSlotPid(kPrgKernel);
    ASSERT_GT(kernel, 0);
    kill(kernel, SIGKILL);
    node.Zor({"-cabort", "-y"});
    ASSERT_TRUE(WaitFor([] { return e2e::NodeProcesses().empty(); }, 30s));
    ASSERT_NO_FATAL_FAILURE(node.Start(config));
}

TEST(FaultRig, EveryMessageArrivesOnceInOrderThroughDropsCutsAndKilledKernels) {
    const int hubPort = e2e::FreePort();
    faultrig::FaultProxy proxy(hubPort, Seed());
    ASSERT_GT(proxy.port(), 0);
    PairNode hub("HUB", nullptr), leaf("LEAF", nullptr);
    const std::string hubConfig = HubConfig(hubPort), leafConfig = LeafConfig(proxy.port());
    ASSERT_NO_FATAL_FAILURE(hub.Start(hubConfig));
    ASSERT_NO_FATAL_FAILURE(leaf.Start(leafConfig));
    ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();

    std::vector<Message> all;
    auto batch = [&](int b) {
        std::vector<Message> out;
        for (int k = 0; k < PerBatch(); ++k) {
            const int n = b * PerBatch() + k;
            out.push_back({n, 1 + n % 2, n % kFileEvery == kFileEvery - 1});
        }
        all.insert(all.end(), out.begin(), out.end());
        return out;
    };
    // Each batch meets one fault while it crosses: set on a live line before
    // the batch is put and kept until about half the batch has crossed and
    // the fault acted a few times. A line carries several packets in a chunk
    // when it streams, but with a window of four messages every four cost
    // at least a chunk each way: half a batch is at least PerBatch() / 4
    // chunks. A dropped or doubled chunk is a lost or repeated packet or
    // a few; some ten of them a phase, whatever the
    // batch size, since each lost one costs a block time-out. A kernel is
    // killed halfway through its batch, so that messages are cut off.
    struct Phase {
        Faults faults;
        // Whether the phase has lasted long enough (counts then, now).
        std::function<bool(const faultrig::Counts&, const faultrig::Counts&)> done;
        std::function<void()> then;
    };
    using faultrig::Counts;
    const long half = std::max(1L, static_cast<long>(PerBatch()) / 4);
    const double rate = std::min(0.1, 10.0 / static_cast<double>(half));
    // Half a batch crosses in seconds; the limit leaves room for a loaded machine.
    const std::chrono::seconds phaseLimit{120 + PerBatch() / 10};
    const auto halfway = [half](const Counts& a, const Counts& c) { return c.chunks >= a.chunks + half; };
    const Phase phases[kBatches] = {
        {Faults{.dropRate = rate},
         [&](const Counts& a, const Counts& c) { return halfway(a, c) && c.dropped >= a.dropped + 3; }, [] {}},
        {Faults{.duplicateRate = rate, .delay = 50ms},
         [&](const Counts& a, const Counts& c) { return halfway(a, c) && c.duplicated >= a.duplicated + 3; }, [] {}},
        {Faults{.trickle = true}, [](const Counts& a, const Counts& c) { return c.sends >= a.sends + 2000; },
         [&] { proxy.Cut(); }},
        {Faults{}, halfway, [&] { KillKernel(hub, hubConfig); }},
        {Faults{}, halfway, [&] { KillKernel(leaf, leafConfig); }},
        // Each kernel again, now on a line that loses packets.
        {Faults{.dropRate = rate}, halfway, [&] { KillKernel(hub, hubConfig); }},
        {Faults{.dropRate = rate}, halfway, [&] { KillKernel(leaf, leafConfig); }},
        {Faults{}, nullptr, [] {}},
    };
    for (int b = 0; b < kBatches; ++b) {
        SCOPED_TRACE("batch " + std::to_string(b));
        const Phase& phase = phases[b];
        ASSERT_TRUE(WaitFor([&] { return leaf.LineIn(SIP_CONNECTED) == 1; }, 60s)) << leaf.SysLog();
        const Counts start = proxy.counts();
        proxy.SetFaults(phase.faults);
        ASSERT_NO_FATAL_FAILURE(PutBatch(leaf, batch(b)));
        if (phase.done) {
            EXPECT_TRUE(WaitFor([&] { return phase.done(start, proxy.counts()); }, phaseLimit));
        }
        ASSERT_NO_FATAL_FAILURE(phase.then());
        proxy.SetFaults(Faults{});
        const Counts c = proxy.counts();
        std::printf("fault rig: batch %d put; proxy so far: %ld connections, %ld chunks, %ld dropped, %ld duplicated, "
                    "%ld cut\n", b, c.accepted, c.chunks, c.dropped, c.duplicated, c.cuts);
    }

    // A getter child lives at most a minute: get on while the messages still
    // move. After a killed kernel a line's recovery (line time-outs, resets,
    // checks of the reloaded messages, packets dropped on the way) can keep
    // HUB's queue quiet for longer than a getter waits on a loaded machine;
    // that is no loss as long as LEAF's queue shrinks or names arrive. Only
    // when neither happens for a while do the messages count as stuck.
    std::vector<std::string> got;
    const std::chrono::seconds stuckLimit{90};
    const auto giveUp = std::chrono::steady_clock::now() + 10min + std::chrono::seconds(PerBatch() / 4);
    int leafHolds = LeafStillHolds(leaf), quietRounds = 0, longestQuiet = 0;
    for (auto lastMove = std::chrono::steady_clock::now();
         got.size() < all.size() && std::chrono::steady_clock::now() < giveUp;) {
        const std::vector<std::string> more = GetNames(hub, "R", all.size() - got.size(), 15);
        got.insert(got.end(), more.begin(), more.end());
        const int holds = LeafStillHolds(leaf);
        quietRounds = more.empty() ? quietRounds + 1 : 0;
        longestQuiet = std::max(longestQuiet, quietRounds);
        if (!more.empty() || holds != leafHolds) {
            lastMove = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastMove > stuckLimit) {
            break;
        }
        if (more.empty())
            std::printf("fault rig: nothing arrived for 15 s; got %zu of %zu, LEAF still holds %d\n", got.size(),
                        all.size(), holds);
        leafHolds = holds;
    }
    // And anything that came twice.
    const std::vector<std::string> extra = GetNames(hub, "R", 1, 2);
    got.insert(got.end(), extra.begin(), extra.end());
    std::map<std::string, int> seen;
    for (const std::string& name : got) ++seen[name];
    int missing = 0, duplicated = 0, files = 0;
    for (const Message& m : all) {
        files += m.file ? 1 : 0;
        const int times = seen.count(m.name()) ? seen[m.name()] : 0;
        missing += times == 0 ? 1 : 0;
        duplicated += times > 1 ? times - 1 : 0;
        EXPECT_EQ(times, 1) << m.name();
        if (m.file && times > 0) {
            EXPECT_TRUE(zortest::ReadFile(FilesDir(hub) + "/got-" + m.name() + ".dat") == m.body()) << m.name();
        }
    }
    // Within a priority, the numbers arrive rising.
    std::map<int, int> last;
    int outOfOrder = 0;
    for (const std::string& name : got) {
        const int priority = name[1] - '0';
        const int number = std::stoi(name.substr(3));
        if (last.count(priority) && number <= last[priority]) ++outOfOrder;
        last[priority] = number;
    }
    EXPECT_EQ(outOfOrder, 0);
    const faultrig::Counts c = proxy.counts();
    std::printf("fault rig: sent %zu (%d files), received %zu, missing %d, duplicated %d, out of order %d; "
                "LEAF still holds %d; longest wait without a message %d x 15 s; "
                "proxy (seed %u): %ld connections, %ld chunks, %ld dropped, %ld duplicated, %ld cut\n",
                all.size(), files, got.size(), missing, duplicated, outOfOrder, LeafStillHolds(leaf), longestQuiet,
                Seed(), c.accepted, c.chunks, c.dropped, c.duplicated, c.cuts);
}

}  // namespace
