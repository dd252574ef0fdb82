// A mutex whose holder is gone passes to the next taker, which learns that
// it was abandoned; waiters are served whoever dies around them.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "ipc_test_util.h"
#include "platform/named_mutex.h"

namespace {

using platform::IpcStatus;
using platform::NamedMutex;

constexpr const char* kName = "Global\\k-SEMR-0001";

class MutexAbandon : public ::testing::Test {
protected:
    ipctest::ScopedNamespace ns_;
};

// How a holder in another process lets go of the mutex, and whether it is
// killed afterwards.
struct LeaveCase {
    const char* what;
    std::function<void(NamedMutex&)> leave;
    bool killAfter;
    bool abandoned;
};

TEST_F(MutexAbandon, NextTakerLearnsWhetherTheHolderLetGoOrWasGone) {
    const LeaveCase cases[] = {
        {"released", [](NamedMutex& m) { m.Unlock(); }, false, false},
        {"released, then killed", [](NamedMutex& m) { m.Unlock(); }, true, false},
        {"killed while holding", [](NamedMutex&) {}, true, true},
        {"closed while holding twice", [](NamedMutex& m) {
             m.Lock();
             m.Close();
         }, false, true},
        {"closed while holding, then killed", [](NamedMutex& m) { m.Close(); }, true, true},
        {"closed by another thread, then the holding thread ends", [](NamedMutex&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NamedMutex mutex;
        ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
        ipctest::SharedCounters flags;
        const bool byThread = std::string(c.what).find("another thread") != std::string::npos;
        const pid_t holder = ipctest::Spawn([&] {
            NamedMutex own;
            if (NamedMutex::Open(kName, &own) != IpcStatus::kOk) return 1;
            if (byThread) {
                std::thread taker([&] {
                    own.Lock();
                    flags[1] = 1;
                    while (flags[2].load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
                while (flags[1].load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                own.Close();
                flags[2] = 1;
                taker.join();
            } else {
                if (own.Lock() != IpcStatus::kOk) return 2;
                c.leave(own);
            }
            flags[0] = 1;
            ipctest::Park();
        });
        ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
        if (c.killAfter) {
            EXPECT_EQ(ipctest::KillAndReap(holder), 128 + SIGKILL);
        }
        bool abandoned = !c.abandoned;
        EXPECT_EQ(mutex.Lock(&abandoned), IpcStatus::kOk);
        EXPECT_EQ(abandoned, c.abandoned);
        EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
        // Consistent again: the next take is a plain one.
        EXPECT_EQ(mutex.Lock(&abandoned), IpcStatus::kOk);
        EXPECT_FALSE(abandoned);
        EXPECT_EQ(mutex.Unlock(), IpcStatus::kOk);
        if (!c.killAfter) ipctest::KillAndReap(holder);
        mutex.Close();
        EXPECT_TRUE(ns_.Leftovers().empty());
    }
}

TEST_F(MutexAbandon, ClosingAnUnheldMutexLeavesItsHolderAlone) {
    NamedMutex mine, other;
    ASSERT_EQ(NamedMutex::Create(kName, &mine), IpcStatus::kOk);
    ASSERT_EQ(NamedMutex::Open(kName, &other), IpcStatus::kOk);
    ASSERT_EQ(mine.Lock(), IpcStatus::kOk);
    ipctest::SharedCounters flags;
    const pid_t closer = ipctest::Spawn([&] {
        NamedMutex own;
        if (NamedMutex::Open(kName, &own) != IpcStatus::kOk) return 1;
        own.Close();
        return 0;
    });
    EXPECT_EQ(ipctest::Reap(closer), 0);
    // Still ours: a release by this thread works once, and no more.
    EXPECT_EQ(mine.Unlock(), IpcStatus::kOk);
    EXPECT_EQ(mine.Unlock(), IpcStatus::kFailed);
}

// True while the process sleeps in a futex wait.
bool SleepsInFutex(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    wchan >> where;
    if (where.find("futex") != std::string::npos) return true;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    syscall >> number;
    return number == "202";  // futex on x86-64
}

// True once the process has ended (a zombie not yet reaped, or gone).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

bool AwaitFutexSleep(pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SleepsInFutex(pid)) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Pins the calling process to one CPU, so that a process it wakes cannot
// run before it lets it (with a real-time priority for the waker).
void PinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

int FirstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

// A waiter woken by a release and killed before it takes the mutex takes
// the wake-up with it, and the releaser takes the mutex back at once, so the
// waiters flag is gone: the other waiter must still be served. Staged on
// one CPU with the releaser at real-time priority (where that is allowed),
// so the woken waiter cannot run before it is killed, and it dies while the
// releaser holds the mutex again.
TEST_F(MutexAbandon, WaiterServedWhenTheWokenWaiterIsKilledBeforeItTakes) {
    constexpr int kRounds = 8;
    const int cpu = FirstAllowedCpu();
    NamedMutex mutex;
    ASSERT_EQ(NamedMutex::Create(kName, &mutex), IpcStatus::kOk);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // 0: holder holds; 1: woken waiter's pid; 2: go; 3: served.
        ipctest::SharedCounters flags;
        const pid_t holder = ipctest::Spawn([&] {
            PinTo(cpu);
            NamedMutex own;
            if (NamedMutex::Open(kName, &own) != IpcStatus::kOk || own.Lock() != IpcStatus::kOk) return 1;
            flags[0] = 1;
            if (!flags.AwaitAtLeast(2, 1)) return 2;
            sched_param realtime{};
            realtime.sched_priority = 1;
            sched_setscheduler(0, SCHED_FIFO, &realtime);
            own.Unlock();
            own.Lock();
            // The woken waiter dies while the mutex is held again, so the
            // system has no free mutex to pass its wake-up on to.
            const pid_t woken = flags[1].load();
            kill(woken, SIGKILL);
            while (!Ended(woken)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            own.Unlock();
            return 0;
        });
        ASSERT_TRUE(flags.AwaitAtLeast(0, 1));
        auto waiter = [&] {
            PinTo(cpu);
            NamedMutex own;
            if (NamedMutex::Open(kName, &own) != IpcStatus::kOk || own.Lock() != IpcStatus::kOk) return 1;
            ++flags[3];
            own.Unlock();
            return 0;
        };
        const pid_t woken = ipctest::Spawn(waiter);
        flags[1] = woken;
        ASSERT_TRUE(AwaitFutexSleep(woken));
        const pid_t other = ipctest::Spawn(waiter);
        ASSERT_TRUE(AwaitFutexSleep(other));
        flags[2] = 1;
        EXPECT_EQ(ipctest::Reap(holder), 0);
        EXPECT_TRUE(flags.AwaitAtLeast(3, 1)) << "the other waiter was never served";
        EXPECT_EQ(ipctest::Reap(other), 0);
        ipctest::KillAndReap(woken);
    }
    mutex.Close();
    EXPECT_TRUE(ns_.Leftovers().empty());
}

}  // namespace
