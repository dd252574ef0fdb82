// The displays read the node's tables without its locks while applications
// change them: every run must end on its own, cleanly, whatever it met.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "zorstat_node.h"

namespace {

using namespace std::chrono_literals;
using namespace stattest;

class ZorStatChurn : public StatNode {};

TEST_F(ZorStatChurn, DisplaysOfTablesChangingUnderThemEndCleanly) {
    constexpr auto kBusy = 8s;
    // Puts and gets in parallel: messages of one and of several units, in a
    // memory and a persistent queue, some gets inside transactions.
    auto churn = [kBusy](const char* queue) {
        return nodefix::StartChild([queue, kBusy] {
            ZOR_ID id{};
            ASSERT_EQ(zor_login(&id, 0, 0), 0);
            const auto until = std::chrono::steady_clock::now() + kBusy;
            for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const std::string body(static_cast<std::size_t>(n % 3 == 0 ? 2500 : 40), static_cast<char>('a' + n % 26));
                ZORMSG_INFO info = e2e::Attributes(queue, "c" + std::to_string(n), BUF_MSG, body.size());
                std::string content = body;
                zor_putmsg(&id, &info, content.data(), 10);
                if (n % 2 == 0) continue;
                const bool inTrans = n % 5 == 0 && zor_begin(&id) == 0;
                ZORMSG_INFO got{};
                std::snprintf(got.QueName, sizeof got.QueName, "%s", queue);
                char* data = nullptr;
                zor_getmsg(&id, &got, &data, 0);
                if (inTrans) zor_rollback(&id);
            }
            zor_logout(&id);
        });
    };
    const pid_t memory = churn("LOCALQ");
    const pid_t disk = churn("DISKQ");
    const std::vector<std::string> displays{"-Z", "0", "-r", "LOCALQ", "-r", "DISKQ", "-v", "LOCALQ", "-t",
                                            "-h", "-g", "-3", "-k", "-a", "1", "-b", "1", "-5", "-s", "SQ1"};
    const auto until = std::chrono::steady_clock::now() + kBusy;
    int runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        const zortest::RunResult r = Stat(displays);
        ASSERT_EQ(r.exitCode, 0) << r.out.substr(0, 2000) << r.err;
        ++runs;
    }
    EXPECT_GT(runs, 0);
    EXPECT_EQ(nodefix::WaitChild(memory), 0);
    EXPECT_EQ(nodefix::WaitChild(disk), 0);
}

}  // namespace
