// A kernel killed while it rewrites a descriptor record that reaches into a
// second page: the platform's write fault cuts the write at the page's end
// and kills the kernel there, as Linux leaves a write a kill interrupts. The
// node is aborted and started again from its files: every message put is
// there once, every transaction's end is applied whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "e2e_node.h"

namespace cut_record {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* kQueue = "DISKQ";
// Record 9 of the descriptor file (bytes 3888..4319) is the first to reach
// into a second page; the twelfth message is past it.
constexpr int kMessages = 12;

std::string Name(int k) { return "m" + std::to_string(k); }

int Put(ZOR_ID& id, int k) {
    std::string body = Body(900, static_cast<unsigned>(k));
    ZORMSG_INFO info = Attributes(kQueue, Name(k), BUF_MSG, body.size());
    return zor_putmsg(&id, &info, body.data(), 30);
}

int Get(ZOR_ID& id) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", kQueue);
    char* content = nullptr;
    return zor_getmsg(&id, &info, &content, 5);
}

enum class Step { Put, TxPutCommit, TxGetRollback, TxGetCommit };

// What the steps may leave after the restart.
enum class Outcome { EveryPutOnce, AllOrNone, All };

struct Case {
    const char* name;
    Step step;
    int cutAt;  // which write reaching into a second page is cut
    Outcome outcome;
};

// Runs the step in an application; puts acknowledged go to acked.
void RunStep(Step step, Shared<std::array<bool, kMessages>>& acked) {
    RunApp([&](ZOR_ID& id) {
        const bool tx = step == Step::TxPutCommit;
        if (tx && zor_begin(&id) != 0) return;
        for (int k = 0; k < kMessages; ++k) {
            if (Put(id, k) != 0) return;
            (*acked)[static_cast<std::size_t>(k)] = !tx;
        }
        if (tx) {
            if (zor_commit(&id) == 0) acked->fill(true);
            return;
        }
        if (step == Step::Put || zor_begin(&id) != 0) return;
        for (int k = 0; k < kMessages; ++k)
            if (Get(id) != 0) return;
        if (step == Step::TxGetRollback) zor_rollback(&id);
        if (step == Step::TxGetCommit) zor_commit(&id);
    });
}

class CutRecord : public NodeTest, public testing::WithParamInterface<Case> {};

TEST_P(CutRecord, EveryMessageOnceAndEveryEndWholeAfterTheRestart) {
    const Case& c = GetParam();
    // Only the kernel started now carries the fault.
    StopNode();
    setenv("ZOR_CUT_WRITE", ("zor_rcvmsg_" + std::string(kQueue) + ":" + std::to_string(c.cutAt)).c_str(), 1);
    const auto start = zortest::RunProgram(node_.root(), kZor, {});
    unsetenv("ZOR_CUT_WRITE");
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    started_ = true;
    const pid_t kernel = KernelSlotPid(1);
    ASSERT_GT(kernel, 0);

    Shared<std::array<bool, kMessages>> acked;
    RunStep(c.step, acked);
    ASSERT_TRUE(WaitFor([&] { return kill(kernel, 0) != 0; }, 30s)) << "the write was not cut";
    AbortAndStart();

    const auto got = Drain(kQueue);
    std::multiset<std::string> names;
    for (const auto& [name, body] : got) names.insert(name);
    for (const auto& [name, body] : got) {
        EXPECT_EQ(names.count(name), 1u) << name;
        const int k = std::atoi(name.c_str() + 1);
        EXPECT_EQ(body, Body(900, static_cast<unsigned>(k))) << name;
    }
    switch (c.outcome) {
        case Outcome::EveryPutOnce:
            for (int k = 0; k < kMessages; ++k) {
                if ((*acked)[static_cast<std::size_t>(k)]) {
                    EXPECT_EQ(names.count(Name(k)), 1u) << Name(k);
                }
            }
            break;
        case Outcome::AllOrNone:
            EXPECT_TRUE(names.empty() || names.size() == kMessages) << names.size() << " of " << kMessages;
            break;
        case Outcome::All:
            EXPECT_EQ(names.size(), static_cast<std::size_t>(kMessages)) << node_.SysLogText();
            break;
    }
    EXPECT_EQ(node_.SysLogText().find("checksum does not match"), std::string::npos) << node_.SysLogText();
    StopNode();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CutRecord,
    testing::Values(Case{"Put", Step::Put, 1, Outcome::EveryPutOnce},
                    Case{"TxPut", Step::TxPutCommit, 1, Outcome::AllOrNone},
                    Case{"Commit", Step::TxPutCommit, 2, Outcome::AllOrNone},
                    Case{"TxGet", Step::TxGetRollback, 2, Outcome::All},
                    Case{"Rollback", Step::TxGetRollback, 3, Outcome::All},
                    Case{"GetCommit", Step::TxGetCommit, 3, Outcome::AllOrNone}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace cut_record
