#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nodeenv_fixture.h"
#include "node/process.h"
#include "node/signals.h"
#include "platform/named_event.h"

namespace {

using nodetest::Exists;
using nodetest::WaitUntil;

const std::string kChild = NODEENV_CHILD;

// Signals that reached this process, one bit each.
std::atomic<int> g_received{0};

void Record(int signal) { g_received.fetch_or(1 << signal); }

bool Received(int signal) {
    return WaitUntil([&] { return (g_received.load() & (1 << signal)) != 0; });
}

class SignalTest : public nodetest::NodeEnvTest {
protected:
    void SetUp() override {
        NodeEnvTest::SetUp();
        g_received = 0;
    }
};

TEST_F(SignalTest, RefusesSignalsOutsideZeroToNine) {
    EXPECT_EQ(T_SetSignal(10, Record), -1);
    EXPECT_EQ(T_SetSignal(-1, Record), -1);
    EXPECT_EQ(T_SetSignal(0, nullptr), -1);
    EXPECT_EQ(T_SendSignal(10, getpid()), -1);
    EXPECT_EQ(T_SendSignal(-1, getpid()), -1);
    EXPECT_EQ(T_SendSignal(0, 0), -1);
}

TEST_F(SignalTest, SignalRunsTheHandlerOnceAndTheEventGoesAway) {
    ASSERT_EQ(T_SetSignal(4, Record), 0);
    EXPECT_EQ(T_SendSignal(3, getpid()), -1);  // nobody listens for 3
    ASSERT_EQ(T_SendSignal(4, getpid()), 0);
    ASSERT_TRUE(Received(4));
    EXPECT_EQ(g_received.load(), 1 << 4);
    // The listener let go of its event: a second signal finds no one, and
    // the event is gone.
    EXPECT_TRUE(WaitUntil([] { return T_SendSignal(4, getpid()) == -1; }));
    const std::string prefix = std::string(getenv("ZORIPCNS")) + "%%";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(file.rfind(prefix, 0) != 0) << file;
    }
}

TEST_F(SignalTest, SignalFromAnotherProgramRunsTheHandler) {
    ASSERT_EQ(T_SetSignal(0, Record), 0);
    const int pid = Start_Process((kChild + " send 0 " + std::to_string(getpid())).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Received(0));
}

TEST_F(SignalTest, EventSetThroughThePlatformByAnotherProcessRunsTheHandler) {
    ASSERT_EQ(T_SetSignal(7, Record), 0);
    const std::string name = SignalEventName(7, getpid());
    // A program of its own rather than a fork: this process already runs the
    // listener thread, and a forked child of a threaded process may not
    // allocate safely.
    const std::vector<std::string> argv{kChild, "set", name};
    const int pid = Start_Process(argv);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Received(7));
}

TEST_F(SignalTest, SignalReachesAListeningProgram) {
    const int pid = Start_Process((kChild + " listen 2 " + root_).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return Exists(root_ + "/ready"); }));
    EXPECT_EQ(T_SendSignal(0, pid), -1);  // it listens for 2 only
    EXPECT_FALSE(Exists(root_ + "/done"));
    ASSERT_EQ(T_SendSignal(2, pid), 0);
    EXPECT_TRUE(WaitUntil([&] { return Exists(root_ + "/done"); }));
    EXPECT_TRUE(WaitUntil([&] { return Check_Process(pid) == -1; }));
}

}  // namespace
