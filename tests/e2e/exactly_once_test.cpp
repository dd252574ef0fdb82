// Each message has one owner whatever dies: an application stopped and
// killed -9 at every step of a get, a put and a delete, in and out of a
// transaction, with buffer and file messages, leaves each message once in
// its queue or delivered; and consumers, producers, the kernel, the monitor
// and the whole node killed at random while transactional and plain
// consumers drain a Disk queue lose no message and commit none twice.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_node.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr int kNoWait = -100;
constexpr std::size_t kBodySize = 2500;  // three units of a pool

enum class Kind { Buffer, File };

const char* QueueOf(Kind kind) { return kind == Kind::Buffer ? "LOCALQ" : "DISKQ"; }

unsigned SeedOf(const std::string& name) {
    unsigned seed = 0;
    for (const char c : name) seed = seed * 31 + static_cast<unsigned char>(c);
    return seed;
}

// A buffer message of a body made from its name, or a file message whose
// source "src-<name>" holds that body and whose received file is
// "dst-<name>" (the send and receive directories are both ZORFILESDIR).
int PutMessage(ZOR_ID& id, Kind kind, const std::string& files, const std::string& name) {
    std::string body = Body(kBodySize, SeedOf(name));
    if (kind == Kind::Buffer) {
        ZORMSG_INFO info = Attributes(QueueOf(kind), name, BUF_MSG, body.size());
        return zor_putmsg(&id, &info, body.data(), 120);
    }
    zortest::WriteFile(files + "/src-" + name, body);
    std::string names = "src-" + name + " dst-" + name;
    ZORMSG_INFO info = Attributes(QueueOf(kind), name, FILE_MSG, names.size());
    return zor_putmsg(&id, &info, names.data(), 120);
}

// What one application took out of a queue, in order; for file messages
// whether each received file still holds the body it was put with.
struct Drained {
    static constexpr int kMax = 16;
    char name[kMax][49];
    int fileWhole[kMax];
    int count;
};

Drained DrainInOrder(Kind kind, const std::string& files) {
    Shared<Drained> out;
    EXPECT_EQ(RunApp([&](ZOR_ID& id) {
                  for (;;) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", QueueOf(kind));
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, kNoWait) != 0) break;
                      if (out->count == Drained::kMax) continue;
                      const std::string name = info.MsgName;
                      std::snprintf(out->name[out->count], 49, "%s", name.c_str());
                      out->fileWhole[out->count] =
                          kind == Kind::File &&
                          zortest::ReadFile(files + "/dst-" + name) == Body(kBodySize, SeedOf(name));
                      ++out->count;
                  }
                  EXPECT_EQ(id.zorerrno, 41);
              }),
              0);
    return *out;
}

// --- a kill at each step of a call -----------------------------------------

struct Step {
    const char* point;  // where the victim stops itself
    char call;          // 'g' get any "m*", 'p' put "v", 'd' delete "m2"
};

constexpr std::array<Step, 9> kSteps{{{"get.built", 'g'},
                                      {"get.written", 'g'},
                                      {"get.answered", 'g'},
                                      {"get.restored", 'g'},
                                      {"get.copied", 'g'},
                                      {"put.built", 'p'},
                                      {"put.written", 'p'},
                                      {"del.built", 'd'},
                                      {"del.written", 'd'}}};

using StepCase = std::tuple<Step, bool, Kind>;  // the step, in a transaction, the message kind

// What the queue holds after the kill, in order. The victim is stopped
// after the kernel served what it wrote: outside a transaction that stays
// done (the got message m0 is gone only once it was copied, the put "v" is
// stored, m2 deleted); inside one the rollback undoes it, and a got or
// deleted message comes back where it was.
std::vector<std::string> Expected(const Step& step, bool tx) {
    const std::string point = step.point;
    if (tx) return {"m0", "m1", "m2"};
    if (point == "get.copied") return {"m1", "m2"};
    if (point == "del.written") return {"m0", "m1"};
    if (point == "put.written") return {"m0", "m1", "m2", "v"};
    return {"m0", "m1", "m2"};
}

class KillAtEveryStep : public NodeTest, public testing::WithParamInterface<StepCase> {};

TEST_P(KillAtEveryStep, EachMessageOnceInItsQueueOrDelivered) {
    const auto [step, tx, kind] = GetParam();
    const std::string files = node_.root() + "/files";
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (int k = 0; k < 3; ++k)
                      ASSERT_EQ(PutMessage(id, kind, files, "m" + std::to_string(k)), 0) << id.zorerrno;
              }),
              0);
    const int sndBuf = FreeSndBuf();
    const int rcvBuf = FreeRcvBuf();

    const pid_t victim = nodefix::StartChild([&] {
        setenv("ZOR_STOP_AT", step.point, 1);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        if (tx) {
            ASSERT_EQ(zor_begin(&id), 0);
        }
        if (step.call == 'g') {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "%s", QueueOf(kind));
            std::snprintf(info.MsgName, sizeof info.MsgName, "m*");
            char* content = nullptr;
            zor_getmsg(&id, &info, &content, 3);
        }
        if (step.call == 'p') PutMessage(id, kind, files, "v");
        if (step.call == 'd') {
            ZORMSG_INFO info = Attributes(QueueOf(kind), "m2", BUF_MSG, 0);
            zor_delmsg(&id, &info, nullptr);
        }
        ADD_FAILURE() << "not stopped at " << step.point;
    });
    ASSERT_TRUE(WaitFor([&] { return Stopped(victim); }, 30s)) << step.point;
    // What the victim wrote is the kernel's to serve while it still lives.
    std::this_thread::sleep_for(300ms);
    KillAndReap(victim);

    // One monitor round gives back its units and its row.
    EXPECT_TRUE(WaitFor([&] { return RowsInUse() == 0 && FreeSndBuf() == sndBuf && FreeRcvBuf() == rcvBuf; },
                        30s))
        << "rows " << RowsInUse() << ", SndBuf " << FreeSndBuf() << " of " << sndBuf << ", RcvBuf "
        << FreeRcvBuf() << " of " << rcvBuf << "\n"
        << node_.SysLogText();
    const Drained drained = DrainInOrder(kind, files);
    std::vector<std::string> names;
    for (int k = 0; k < drained.count; ++k) {
        names.emplace_back(drained.name[k]);
        if (kind == Kind::File) {
            EXPECT_TRUE(drained.fileWhole[k]) << "received file of " << names.back();
        }
    }
    EXPECT_EQ(names, Expected(step, tx)) << node_.SysLogText();
    // A file message got and lost with its reader leaves its received file.
    if (kind == Kind::File && step.call == 'g') {
        EXPECT_EQ(zortest::ReadFile(files + "/dst-m0"), Body(kBodySize, SeedOf("m0")));
    }
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, KillAtEveryStep,
    testing::Combine(testing::ValuesIn(kSteps), testing::Bool(), testing::Values(Kind::Buffer, Kind::File)),
    [](const testing::TestParamInfo<StepCase>& info) {
        std::string name = std::get<0>(info.param).point;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        name += std::get<1>(info.param) ? "_tx" : "_plain";
        name += std::get<2>(info.param) == Kind::Buffer ? "_buffer" : "_file";
        return name;
    });

// --- kills at random ---------------------------------------------------------

constexpr const char* kDiskQueue = "DISKQ";
constexpr int kProducers = 2;   // producer 0 puts one by one, producer 1 two in a transaction
constexpr int kTxConsumers = 2;
constexpr int kPlainConsumers = 1;
constexpr int kPerProducer = 20000;
constexpr int kMessages = kProducers * kPerProducer;
constexpr int kMaxEpochs = 512;

enum Event { kKillTxConsumer, kKillPlainConsumer, kKillProducer, kKillKernel, kKillMonitor, kAbortNode, kEvents };
constexpr const char* kEventNames[kEvents] = {"a transactional consumer killed", "a plain consumer killed",
                                              "a producer killed", "the kernel killed", "the monitor killed",
                                              "zor -cabort -y"};

// What the applications saw, written the moment a call returned.
struct Ledger {
    std::atomic<int> acked[kMessages];
    std::atomic<int> committed[kMessages];   // got in a transaction whose commit succeeded
    std::atomic<int> inDoubt[kMessages];     // got in a transaction whose commit failed
    std::atomic<int> plain[kMessages];       // got outside a transaction
    std::atomic<int> firstPlainEpoch[kMessages];  // epoch + 1 of the first plain get
    std::atomic<int> txHeld[kMessages];      // got in a transaction not yet ended when it was got
    std::atomic<int> next[kProducers];
    std::atomic<int> stop;
    std::atomic<int> epoch;
};

int IndexOf(const char* name) {
    int producer = -1, seq = -1;
    if (std::sscanf(name, "p%d-%d", &producer, &seq) != 2) return -1;
    if (producer < 0 || producer >= kProducers || seq < 0 || seq >= kPerProducer) return -1;
    return producer * kPerProducer + seq;
}

std::string NameOf(int index) {
    return "p" + std::to_string(index / kPerProducer) + "-" + std::to_string(index % kPerProducer);
}

bool KernelGoneError(int error) { return error == 7 || error == 5 || error == 228; }

// Gets one message without waiting: its index, -1 none, -2 the kernel is gone.
int TakeOne(ZOR_ID& id) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", kDiskQueue);
    std::snprintf(info.MsgName, sizeof info.MsgName, "p*");
    char* content = nullptr;
    if (zor_getmsg(&id, &info, &content, kNoWait) == 0) return IndexOf(info.MsgName);
    return KernelGoneError(id.zorerrno) ? -2 : -1;
}

void Producer(Ledger& ledger, int producer) {
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) return;
    const bool inTx = producer == 1;
    while (ledger.stop.load() == 0) {
        std::vector<int> batch;
        if (inTx && zor_begin(&id) != 0) break;
        for (int k = 0; k < (inTx ? 2 : 1); ++k) {
            const int seq = ledger.next[producer].fetch_add(1);
            if (seq >= kPerProducer) return;
            const std::string name = NameOf(producer * kPerProducer + seq);
            std::string body = Body(700, SeedOf(name));
            ZORMSG_INFO info = Attributes(kDiskQueue, name, BUF_MSG, body.size());
            if (zor_putmsg(&id, &info, body.data(), 120) == 0) batch.push_back(producer * kPerProducer + seq);
            else if (KernelGoneError(id.zorerrno)) return;
        }
        if (inTx && zor_commit(&id) != 0) {
            if (KernelGoneError(id.zorerrno)) return;
            batch.clear();
        }
        for (const int at : batch) ledger.acked[at].store(1);
        std::this_thread::sleep_for(5ms);
    }
    zor_logout(&id);
}

void TxConsumer(Ledger& ledger) {
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) return;
    while (ledger.stop.load() == 0) {
        if (zor_begin(&id) != 0) return;
        std::vector<int> got;
        for (int k = 0; k < 2; ++k) {
            const int at = TakeOne(id);
            if (at == -2) return;  // the kernel is gone: the restart rolls back
            if (at >= 0) {
                ledger.txHeld[at].store(1);
                got.push_back(at);
            }
        }
        if (got.empty()) {
            zor_rollback(&id);
            std::this_thread::sleep_for(5ms);
            continue;
        }
        const bool ok = zor_commit(&id) == 0;
        for (const int at : got) (ok ? ledger.committed[at] : ledger.inDoubt[at]).fetch_add(1);
        if (!ok) return;
    }
    zor_logout(&id);
}

void PlainConsumer(Ledger& ledger) {
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) return;
    while (ledger.stop.load() == 0) {
        const int at = TakeOne(id);
        if (at == -2) return;
        if (at < 0) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        ledger.plain[at].fetch_add(1);
        int none = 0;
        ledger.firstPlainEpoch[at].compare_exchange_strong(none, ledger.epoch.load() + 1);
    }
    zor_logout(&id);
}

// The run's length: ZOR_KILL_SECONDS, else 30 s.
std::chrono::seconds RunLength() {
    const char* text = std::getenv("ZOR_KILL_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 30);
}

TEST_F(NodeTest, RandomKillsLoseNoMessageAndCommitNoneTwice) {
    Shared<Ledger> ledger;
    std::mt19937 random(std::random_device{}());
    std::array<int, kMaxEpochs> events{};
    int plainHolderKills = 0;  // plain consumers killed: each may take one message with it
    int txHolderKills = 0;     // transactional consumers killed: each may die between its commit and its note
    const auto deadline = std::chrono::steady_clock::now() + RunLength();
    int epochs = 0;
    for (; epochs < kMaxEpochs && std::chrono::steady_clock::now() < deadline; ++epochs) {
        ledger->epoch.store(epochs);
        ledger->stop.store(0);
        std::vector<pid_t> producers, txConsumers, plainConsumers;
        for (int p = 0; p < kProducers; ++p)
            producers.push_back(nodefix::StartChild([&, p] { Producer(*ledger, p); }));
        for (int c = 0; c < kTxConsumers; ++c)
            txConsumers.push_back(nodefix::StartChild([&] { TxConsumer(*ledger); }));
        for (int c = 0; c < kPlainConsumers; ++c)
            plainConsumers.push_back(nodefix::StartChild([&] { PlainConsumer(*ledger); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(300, 1500)(random)));

        const int event = std::uniform_int_distribution<>(0, kEvents - 1)(random);
        events[static_cast<std::size_t>(epochs)] = event;
        switch (event) {
            case kKillTxConsumer:
                KillAndReap(txConsumers.front());
                txConsumers.erase(txConsumers.begin());
                ++txHolderKills;
                break;
            case kKillPlainConsumer:
                KillAndReap(plainConsumers.front());
                plainConsumers.erase(plainConsumers.begin());
                ++plainHolderKills;
                break;
            case kKillProducer: KillAndReap(producers.front()); producers.erase(producers.begin()); break;
            case kKillKernel: kill(KernelSlotPid(1), SIGKILL); break;
            case kKillMonitor: kill(KernelSlotPid(0), SIGKILL); break;
            case kAbortNode:
                zortest::RunProgram(node_.root(), kZor, {"-cabort", "-y"});
                plainHolderKills += static_cast<int>(plainConsumers.size());
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 500)(random)));
        ledger->stop.store(1);
        for (const auto* group : {&producers, &txConsumers, &plainConsumers})
            for (const pid_t pid : *group) {
                const int code = nodefix::WaitChild(pid, 30s);
                if (code == -1 && group == &plainConsumers) ++plainHolderKills;
                if (code == -1 && group == &txConsumers) ++txHolderKills;
            }
        if (event == kKillKernel || event == kKillMonitor || event == kAbortNode) AbortAndStart();
    }

    // The monitor has cleaned every row: the last rollbacks and give-backs
    // are done; what is left in the queue is counted apart.
    ASSERT_TRUE(WaitFor([] { return RowsInUse() == 0; }, 30s)) << node_.SysLogText();
    Shared<std::array<std::atomic<int>, kMessages>> left;
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (int at; (at = TakeOne(id)) != -1;) {
                      ASSERT_NE(at, -2) << "the kernel is gone";
                      (*left)[static_cast<std::size_t>(at)].fetch_add(1);
                  }
              }),
              0);

    int acked = 0, committed = 0, plain = 0, lost = 0, unnoted = 0, doubtApplied = 0, doubtNotApplied = 0;
    std::string report;
    for (int at = 0; at < kMessages; ++at) {
        const int c = ledger->committed[at].load();
        const int p = ledger->plain[at].load();
        const int l = (*left)[static_cast<std::size_t>(at)].load();
        const int doubt = ledger->inDoubt[at].load();
        acked += ledger->acked[at].load();
        committed += c;
        plain += p;
        const std::string name = NameOf(at);
        EXPECT_LE(c, 1) << name << " committed with success " << c << " times";
        if (doubt > 0) {
            // Applied exactly when it did not come back (a later success
            // shows it came back).
            const bool cameBack = l > 0 || c > 0 || p > 0;
            (cameBack ? doubtNotApplied : doubtApplied) += 1;
            report += "in doubt: " + name + (cameBack ? " not applied (came back)\n" : " applied\n");
        }
        const int seen = c + p + l;
        if (ledger->acked[at].load() == 1 && seen == 0 && doubt == 0 && ledger->txHeld[at].load() == 1) {
            // Committed by a consumer killed before it noted its commit.
            ++unnoted;
            report += "unnoted: " + name + " (a transactional consumer died after getting it)\n";
        } else if (ledger->acked[at].load() == 1 && seen == 0 && doubt == 0) {
            ++lost;
            report += "lost: " + name + " (a plain consumer died holding it)\n";
        }
        if (seen > 1) {
            const int epoch = ledger->firstPlainEpoch[at].load() - 1;
            const int event = epoch >= 0 ? events[static_cast<std::size_t>(epoch)] : -1;
            const bool kernelDied = event == kKillKernel || event == kAbortNode;
            // A plain reader killed between copying a message and telling
            // the kernel it took it leaves the message to come back.
            const bool readerDied = event == kKillPlainConsumer || event == kAbortNode;
            report += "twice: " + name + " committed " + std::to_string(c) + ", plain " + std::to_string(p) +
                      ", left " + std::to_string(l) + ": " +
                      (kernelDied   ? "a plain get answered before the kernel died, taken by nobody\n"
                       : readerDied ? "a plain reader died between its copy and its word that it took it\n"
                                    : "NO CAUSE\n");
            EXPECT_TRUE(p > 0 && (kernelDied || readerDied))
                << name << " delivered twice without a plain get and a kernel's or its reader's death";
        }
    }
    std::string history;
    for (int e = 0; e < epochs; ++e) history += std::string(e ? ", " : "") + kEventNames[events[static_cast<std::size_t>(e)]];
    std::printf("%d rounds: %s\n%d acknowledged, %d committed, %d got plainly, %d in doubt applied, %d in doubt "
                "not applied, %d lost (at most %d: plain consumers killed)\n%s",
                epochs, history.c_str(), acked, committed, plain, doubtApplied, doubtNotApplied, lost,
                plainHolderKills, report.c_str());
    EXPECT_GT(acked, 0);
    EXPECT_GT(committed, 0);
    EXPECT_LE(lost, plainHolderKills) << node_.SysLogText();
    EXPECT_LE(unnoted, 2 * txHolderKills) << node_.SysLogText();
    EXPECT_TRUE(WaitFor([&] { return FreeRcvBuf() == baseRcvBuf_; }, 20s));
    StopNode();
}

}  // namespace
