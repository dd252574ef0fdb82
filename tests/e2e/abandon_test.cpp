// Applications that die or stall lose nothing: a process killed at any step
// of a put, a get or a delete leaves the pools full and its row free after
// one monitor round, every acknowledged message stays in its queue or was
// delivered exactly once, and a kernel paused past a get's time-out loses
// no message either. Calls see a dead kernel within seconds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "e2e_node.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kQueue = "LOCALQ";
constexpr std::size_t kBodySize = 3000;  // three units of a pool

int PutNamed(ZOR_ID& id, const std::string& name, int timeout = 120) {
    std::string body = Body(kBodySize, static_cast<unsigned>(name.size()));
    ZORMSG_INFO info = Attributes(kQueue, name, BUF_MSG, body.size());
    return zor_putmsg(&id, &info, body.data(), timeout);
}

// Gets one message (MsgName pattern) with info, which the call fills with
// the message's heads; the call's result.
int GetNamedInto(ZOR_ID& id, const char* pattern, int timeout, ZORMSG_INFO& info) {
    info = ZORMSG_INFO{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", pattern);
    char* content = nullptr;
    return zor_getmsg(&id, &info, &content, timeout);
}

// Gets one message (MsgName pattern) into *name; the call's result.
int GetNamed(ZOR_ID& id, const char* pattern, int timeout, std::string* name) {
    ZORMSG_INFO info{};
    const int result = GetNamedInto(id, pattern, timeout, info);
    if (result == 0) *name = info.MsgName;
    return result;
}

// Every message left in the queue, by name, taken out by one application.
std::map<std::string, int> DrainQueue() {
    struct Names {
        std::array<char[49], 256> name;
        int count;
    };
    Shared<Names> left;
    EXPECT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string name;
                  while (left->count < 256 && GetNamed(id, "", 0, &name) == 0)
                      std::snprintf(left->name[left->count++], 49, "%s", name.c_str());
                  EXPECT_EQ(id.zorerrno, 41);
              }),
              0);
    std::map<std::string, int> names;
    for (int k = 0; k < left->count; ++k) ++names[left->name[k]];
    return names;
}

// After the monitor's round: every unit back in its pool, no row held.
void ExpectAllGivenBack(int sndBuf, int rcvBuf, const nodefix::NodeDir& node) {
    EXPECT_TRUE(WaitFor([&] { return RowsInUse() == 0 && FreeSndBuf() == sndBuf && FreeRcvBuf() == rcvBuf; },
                        30s))
        << "rows " << RowsInUse() << ", SndBuf " << FreeSndBuf() << " of " << sndBuf << ", RcvBuf "
        << FreeRcvBuf() << " of " << rcvBuf << "\n"
        << node.SysLogText();
}

// --- a kill at each step of a call ---------------------------------------

struct StepCase {
    const char* point;  // where the victim stops itself
    char call;          // 'p' put "v", 'g' get any "m*", 'd' delete "m4"
    int missing;        // of m0..m4, how many are gone (delivered or deleted)
    int deletedMay;     // 1: m4 may be gone or still there (delete in flight)
    int victim;         // copies of "v" in the queue: 0, 1
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.point; }

class KillAtStep : public NodeTest, public testing::WithParamInterface<StepCase> {};

TEST_P(KillAtStep, PoolsRowsAndMessagesComeBackWhole) {
    const StepCase c = GetParam();
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  for (int k = 0; k < 5; ++k) ASSERT_EQ(PutNamed(id, "m" + std::to_string(k)), 0) << id.zorerrno;
              }),
              0);
    const int sndBuf = FreeSndBuf();
    const int rcvBuf = FreeRcvBuf();

    const pid_t victim = nodefix::StartChild([&] {
        setenv("ZOR_STOP_AT", c.point, 1);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        std::string name;
        if (c.call == 'p') PutNamed(id, "v");
        if (c.call == 'g') GetNamed(id, "m*", 3, &name);
        if (c.call == 'd') {
            ZORMSG_INFO info = Attributes(kQueue, "m4", BUF_MSG, 0);
            zor_delmsg(&id, &info, nullptr);
        }
        ADD_FAILURE() << "not stopped at " << c.point;
    });
    ASSERT_TRUE(WaitFor([&] { return Stopped(victim); }, 30s)) << c.point;
    KillAndReap(victim);

    ExpectAllGivenBack(sndBuf, rcvBuf, node_);
    std::map<std::string, int> left = DrainQueue();
    int gone = 0;
    for (int k = 0; k < 5; ++k) {
        const std::string name = "m" + std::to_string(k);
        EXPECT_LE(left[name], 1) << name << " twice";
        if (left[name] == 0) ++gone;
    }
    if (c.deletedMay)
        EXPECT_LE(gone, 1);
    else
        EXPECT_EQ(gone, c.missing) << node_.SysLogText();
    EXPECT_EQ(left["v"], c.victim);
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, KillAtStep,
    testing::Values(StepCase{"put.built", 'p', 0, 0, 0}, StepCase{"put.written", 'p', 0, 0, 1},
                    StepCase{"get.built", 'g', 0, 0, 0}, StepCase{"get.written", 'g', 0, 0, 0},
                    StepCase{"get.answered", 'g', 0, 0, 0}, StepCase{"get.read", 'g', 0, 0, 0},
                    StepCase{"get.copied", 'g', 1, 0, 0},
                    StepCase{"del.built", 'd', 0, 0, 0}, StepCase{"del.written", 'd', 0, 1, 0}),
    [](const testing::TestParamInfo<StepCase>& info) {
        std::string name = info.param.point;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

// --- kills at random points ----------------------------------------------

constexpr int kRounds = 10;
constexpr int kPerRound = 40;

// What the applications saw, written the moment a call returned. A get
// hands its message over just before it returns, so a reader killed between
// the two took a message its ledger line does not show: each application's
// gets fill heads kept here, which name the message a get was handing over
// when its reader was killed.
struct Ledger {
    std::atomic<int> acked[kRounds * kPerRound];
    std::atomic<int> delivered[kRounds * kPerRound];
    ZORMSG_INFO taking[kRounds][2];   // the mixer's, the waiter's
};

int IndexOf(const std::string& name) {
    int round = -1, k = -1;
    if (std::sscanf(name.c_str(), "r%d-%d", &round, &k) != 2) return -1;
    if (round < 0 || round >= kRounds || k < 0 || k >= kPerRound) return -1;
    return round * kPerRound + k;
}

TEST_F(NodeTest, ApplicationsKilledAtRandomLoseNoAcknowledgedMessage) {
    Shared<Ledger> ledger;
    std::mt19937 random(std::random_device{}());
    const int sndBuf = FreeSndBuf();
    const int rcvBuf = FreeRcvBuf();

    const auto take = [&](ZOR_ID& id, int timeout, ZORMSG_INFO& taking) {
        if (GetNamedInto(id, "r*", timeout, taking) == 0)
            if (const int at = IndexOf(taking.MsgName); at >= 0) ledger->delivered[at].fetch_add(1);
        taking.MsgName[0] = '\0';   // nothing is being handed over now
    };
    // The messages being handed over to applications as they were killed.
    std::set<std::string> killedTaking;
    for (int round = 0; round < kRounds; ++round) {
        // One application puts and gets in turn, another waits in gets. The
        // kills come after their logins: a process killed inside a login
        // leaves its process mutex object behind, which no sweep removes.
        nodefix::Gate loggedIn;
        const pid_t mixer = nodefix::StartChild([&] {
            ZOR_ID id{};
            ASSERT_EQ(zor_login(&id, 0, 0), 0);
            loggedIn.Post();
            for (int k = 0; k < kPerRound; ++k) {
                if (PutNamed(id, "r" + std::to_string(round) + "-" + std::to_string(k)) == 0)
                    ledger->acked[round * kPerRound + k].store(1);
                if (k % 2 == 1) take(id, 3, ledger->taking[round][0]);
            }
            for (;;) take(id, 3, ledger->taking[round][0]);
        });
        const pid_t waiter = nodefix::StartChild([&] {
            ZOR_ID id{};
            ASSERT_EQ(zor_login(&id, 0, 0), 0);
            loggedIn.Post();
            for (;;) take(id, -1, ledger->taking[round][1]);
        });
        ASSERT_TRUE(loggedIn.Wait());
        ASSERT_TRUE(loggedIn.Wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(20, 400)(random)));
        KillAndReap(random() % 2 == 0 ? mixer : waiter);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 200)(random)));
        KillAndReap(mixer);
        KillAndReap(waiter);
        for (const ZORMSG_INFO& taking : ledger->taking[round])
            killedTaking.insert(std::string(taking.MsgName, strnlen(taking.MsgName, sizeof taking.MsgName)));
    }

    ExpectAllGivenBack(sndBuf, rcvBuf, node_);
    std::map<std::string, int> left = DrainQueue();
    int acked = 0;
    for (int at = 0; at < kRounds * kPerRound; ++at) {
        const std::string name = "r" + std::to_string(at / kPerRound) + "-" + std::to_string(at % kPerRound);
        const int seen = ledger->delivered[at].load() + left[name];
        acked += ledger->acked[at].load();
        if (ledger->acked[at].load() == 1 && !(seen == 0 && killedTaking.contains(name)))
            EXPECT_EQ(seen, 1) << name << ": delivered " << ledger->delivered[at].load() << ", in queue " << left[name];
        else
            EXPECT_LE(seen, 1) << name;
    }
    EXPECT_GT(acked, 0);
    StopNode();
}

// --- a stalled kernel and a dead one ----------------------------------------

TEST_F(NodeTest, AKernelPausedPastAGetsLimitLosesNoMessage) {
    struct Outcome {
        std::atomic<int> first, second;  // results of the two gets
        std::atomic<int> got;            // deliveries of "late"
    };
    Shared<Outcome> outcome;
    const pid_t getter = nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        std::string name;
        outcome->first = GetNamed(id, "", 3, &name) == 0 ? 0 : id.zorerrno;
        if (name == "late") outcome->got.fetch_add(1);
        name.clear();
        outcome->second = GetNamed(id, "", 3, &name) == 0 ? 0 : id.zorerrno;
        if (name == "late") outcome->got.fetch_add(1);
        zor_logout(&id);
    });
    ASSERT_TRUE(WaitFor([] { return WaitingGetters(kQueue) == 1; }, 20s));
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(kill(kernel, SIGSTOP), 0);
    // The put's request waits in QOUT while the kernel is paused.
    ASSERT_EQ(RunApp([](ZOR_ID& id) { ASSERT_EQ(PutNamed(id, "late", M_NOWAIT), 0) << id.zorerrno; }), 0);
    // Past the get's own limit of old: timeout 3 + 2 x TimeV 3 + 10 s.
    std::this_thread::sleep_for(21s);
    ASSERT_EQ(kill(kernel, SIGCONT), 0);

    EXPECT_EQ(nodefix::WaitChild(getter, 60s), 0);
    EXPECT_NE(outcome->first.load(), 7) << "the get gave up on a live kernel";
    const std::map<std::string, int> left = DrainQueue();
    const int queued = left.count("late") ? left.at("late") : 0;
    EXPECT_EQ(outcome->got.load() + queued, 1) << node_.SysLogText();
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() == baseRcvBuf_; }, 20s));
    StopNode();
}

TEST_F(NodeTest, CallsSeeADeadKernelWithinSeconds) {
    const int kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  ASSERT_EQ(kill(kernel, SIGKILL), 0);
                  const std::array<char, 3> calls{'p', 'g', 'd'};
                  for (const char call : calls) {
                      const auto start = std::chrono::steady_clock::now();
                      std::string name;
                      ZORMSG_INFO info = Attributes(kQueue, "x", BUF_MSG, 0);
                      const int result = call == 'p'   ? PutNamed(id, "x")
                                         : call == 'g' ? GetNamed(id, "", -1, &name)
                                                       : zor_delmsg(&id, &info, nullptr);
                      EXPECT_EQ(result, -1) << call;
                      EXPECT_EQ(id.zorerrno, 7) << call;
                      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << call;
                  }
              }),
              0)
        << node_.SysLogText();
    StopNode();
}

}  // namespace
