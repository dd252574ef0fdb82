// Rounds ended by `zor -cabort -y` while producers are inside transactions
// and transactional consumers drain the queue: a put whose transaction
// never saw a commit call is never delivered, after any number of aborts
// and starts.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_node.h"

namespace abort_rounds_test {
namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr const char* kQueue = "DISKQ";
constexpr int kProducers = 3;
// A cap for the whole campaign, not for a round, since the counters in the ledger run on from
// round to round.
constexpr int kPerProducer = 4000;
constexpr int kMessages = kProducers * kPerProducer;
constexpr int kNoWait = -100;

// What a producer did with each message, written as it happened.
enum PutState : int { kNone, kPutInTx, kCommitCalled, kCommitted, kCommitFailed };

// Shared by the test and its child processes, so what a child noted outlives it, and the fields
// are atomic because several processes write them.
struct Ledger {
    std::atomic<int> state[kMessages];
    std::atomic<int> delivered[kMessages];
    // Not reset between rounds: a number drawn for a put that failed is not drawn again, so a name
    // stands for one put at most.
    std::atomic<int> next[kProducers];
    std::atomic<int> stop;
};

std::string NameOf(int index) { return "a" + std::to_string(index); }

// The reverse of NameOf: "a8005" gives 8005, which is producer 2's message 5 (2 x 4000 + 5). Other
// names, and numbers from 12000 up, give -1 and stay out of the ledger.
int IndexOf(const char* name) {
    int index = -1;
    return std::sscanf(name, "a%d", &index) == 1 && index >= 0 && index < kMessages ? index : -1;
}

// Puts two messages to a transaction until told to stop. A failed call ends the producer, as the
// abort may come at any step; messages already put then keep the last state written for them.
void Producer(Ledger& ledger, int producer, unsigned seed) {
    std::mt19937 random(seed);
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) return;
    while (ledger.stop.load() == 0) {
        if (zor_begin(&id) != 0) return;
        std::vector<int> batch;
        for (int k = 0; k < 2; ++k) {
            const int seq = ledger.next[producer].fetch_add(1);
            if (seq >= kPerProducer) return;
            const int at = producer * kPerProducer + seq;
            std::string body = Body(500, static_cast<unsigned>(at));
            ZORMSG_INFO info = Attributes(kQueue, NameOf(at), BUF_MSG, body.size());
            if (zor_putmsg(&id, &info, body.data(), 60) != 0) return;
            // Written only once the put has returned 0; a put that failed stays at kNone, which
            // the final count does not judge.
            ledger.state[at].store(kPutInTx);
            batch.push_back(at);
        }
        // Some transactions stay open a while: the abort finds them so.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 30)(random)));
        // Must come before the commit call. If the commit took effect but its answer was lost, the
        // message may rightly be delivered, and a state still at kPutInTx would count it as an
        // error.
        for (const int at : batch) ledger.state[at].store(kCommitCalled);
        const bool ok = zor_commit(&id) == 0;
        for (const int at : batch) ledger.state[at].store(ok ? kCommitted : kCommitFailed);
        if (!ok) return;
    }
}

void Consumer(Ledger& ledger) {
    ZOR_ID id{};
    if (zor_login(&id, 0, 0) != 0) return;
    while (ledger.stop.load() == 0) {
        if (zor_begin(&id) != 0) return;
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
        char* content = nullptr;
        if (zor_getmsg(&id, &info, &content, kNoWait) != 0) {
            // Ends the empty transaction before the loop begins the next one.
            zor_rollback(&id);
            std::this_thread::sleep_for(5ms);
            continue;
        }
        const int at = IndexOf(info.MsgName);
        if (zor_commit(&id) != 0) return;
        // Counted only after the commit succeeded, since a get that was not committed is no
        // finished delivery.
        if (at >= 0) ledger.delivered[at].fetch_add(1);
    }
}

// The campaign's length: ZOR_ABORT_SECONDS, else 60 s.
std::chrono::seconds CampaignLength() {
    const char* text = std::getenv("ZOR_ABORT_SECONDS");
    // Text that is not a number gives 0 here and so falls back to 60, as do zero and negative
    // values.
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

TEST_F(NodeTest, AbortsAmidOpenTransactionsDeliverNoUncommittedPut) {
    Shared<Ledger> ledger;
    std::mt19937 random(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + CampaignLength();
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        // Cleared before the children start, or they would leave their loops at once.
        ledger->stop.store(0);
        std::vector<pid_t> children;
        for (int p = 0; p < kProducers; ++p) {
            // Drawn in the parent and passed by value: a child drawing from its own copy of the
            // generator would not advance the parent's, and the producers would get equal seeds.
            const unsigned seed = random();
            children.push_back(nodefix::StartChild([&, p, seed] { Producer(*ledger, p, seed); }));
        }
        for (int c = 0; c < 2; ++c) children.push_back(nodefix::StartChild([&] { Consumer(*ledger); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(300, 1500)(random)));
        zortest::RunProgram(node_.root(), kZor, {"-cabort", "-y"});
        // Raised only after the abort, so that producers are still at work when it strikes. Raised
        // earlier, it would let them finish their transactions and leave.
        ledger->stop.store(1);
        // The children are waited for before the next start, so none of them carries over into the
        // next round.
        for (const pid_t pid : children) nodefix::WaitChild(pid, 30s);
        AbortAndStart();
    }

    // What is left is delivered now.
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  for (;;) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, kNoWait) != 0) break;
                      // Added to the same counters as the consumers' deliveries, so a message
                      // delivered in a round and found again here shows as 2.
                      if (const int at = IndexOf(info.MsgName); at >= 0) ledger->delivered[at].fetch_add(1);
                  }
              }),
              0);
    int committed = 0, uncommitted = 0;
    std::string report;
    for (int at = 0; at < kMessages; ++at) {
        const int state = ledger->state[at].load();
        const int delivered = ledger->delivered[at].load();
        if (state == kCommitted) {
            ++committed;
            // A consumer's commit cut by the abort may have ended it unseen.
            EXPECT_LE(delivered, 1) << NameOf(at) << " committed by its producer";
        }
        // One delivery is enough to fail: the producer never reached its commit call.
        // kCommitFailed is left out, as such a commit may or may not have taken effect.
        if (state == kPutInTx && delivered > 0) {
            ++uncommitted;
            report += NameOf(at) + " put in an open transaction, no commit called, delivered\n";
        }
    }
    std::printf("%d rounds, %d committed puts\n%s", rounds, committed, report.c_str());
    // Without a single committed put the campaign would have shown nothing.
    EXPECT_GT(committed, 0);
    EXPECT_EQ(uncommitted, 0) << report << node_.SysLogText();
    StopNode();
}

}  // namespace
}  // namespace abort_rounds_test
