// Processes taking, waiting for and releasing the members of a mutex set
// while others are killed at random points: every survivor is served, and
// once every holder is gone no object is left, whatever its name.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipc_test_util.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "platform/shared_memory.h"

namespace {

using platform::IpcStatus;
using platform::NamedMutex;

constexpr int kMembers = 3;
constexpr int kRounds = 200;
constexpr int kWorkers = 3;
constexpr int kTakes = 20;
// A survivor that has not finished by then waits for a wake-up that will
// never come.
constexpr auto kSurvivorLimit = std::chrono::seconds(30);

std::string MemberName(int k) { return *platform::MutexMemberName("Global\\k-SEMR", k); }

// Counters: 0 takes served, 1 takes that found the member abandoned.
int Worker(ipctest::SharedCounters& counters) {
    std::array<NamedMutex, kMembers> members;
    for (int k = 0; k < kMembers; ++k) {
        if (NamedMutex::Open(MemberName(k), &members[k]) != IpcStatus::kOk) return 1;
    }
    // An object of its own, as an application makes one per process: a
    // killed worker leaves it behind for the sweep.
    platform::SharedMemory own;
    if (platform::SharedMemory::Create("ZOR_APP_" + std::to_string(getpid()) + "_0", 64, &own) != IpcStatus::kOk) {
        return 2;
    }
    std::minstd_rand random(static_cast<unsigned>(getpid()));
    for (int i = 0; i < kTakes; ++i) {
        NamedMutex& member = members[random() % kMembers];
        bool abandoned = false;
        if (member.Lock(&abandoned) != IpcStatus::kOk) return 3;
        ++counters[0];
        if (abandoned) ++counters[1];
        if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
        if (member.Unlock() != IpcStatus::kOk) return 4;
    }
    return 0;
}

// Waits for a worker that was not killed; false when it does not end in time.
bool Served(pid_t pid, int* code) {
    const auto limit = std::chrono::steady_clock::now() + kSurvivorLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ipctest::KillAndReap(pid);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

TEST(KillStorm, EverySurvivorIsServedAndNothingIsLeft) {
    ipctest::ScopedNamespace ns;
    std::array<NamedMutex, kMembers> members;
    for (int k = 0; k < kMembers; ++k) ASSERT_EQ(NamedMutex::Create(MemberName(k), &members[k]), IpcStatus::kOk);
    ipctest::SharedCounters counters;
    std::minstd_rand random(12345);
    int killed = 0, unserved = 0, failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> workers;
        for (int w = 0; w < kWorkers; ++w) workers.push_back(ipctest::Spawn([&] { return Worker(counters); }));
        // Kill one or two of them at a random point of their work: opening,
        // waiting, holding or releasing.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const int victims = 1 + static_cast<int>(random() % 2);
        std::vector<bool> victim(kWorkers, false);
        for (int v = 0; v < victims; ++v) {
            const auto w = random() % kWorkers;
            victim[w] = true;
            kill(workers[w], SIGKILL);
        }
        for (int w = 0; w < kWorkers; ++w) {
            if (victim[w]) {
                ipctest::Reap(workers[w]);
                ++killed;
                continue;
            }
            int code = 0;
            if (!Served(workers[w], &code)) {
                ++unserved;
            } else if (code != 0) {
                ++failed;
            }
        }
    }
    EXPECT_EQ(unserved, 0) << "survivors left waiting";
    EXPECT_EQ(failed, 0) << "survivors whose calls failed";
    EXPECT_GT(killed, 0);
    EXPECT_GT(counters[0].load(), 0);
    // Every member still works as a plain lock.
    for (auto& member : members) {
        bool abandoned = true;
        ASSERT_EQ(member.Lock(&abandoned), IpcStatus::kOk);
        EXPECT_EQ(member.Unlock(), IpcStatus::kOk);
    }
    for (auto& member : members) member.Close();
    // The killed workers' own objects go with the next sweep; nothing else
    // is left.
    platform::SweepStaleObjects();
    EXPECT_TRUE(ns.Leftovers().empty()) << ns.Leftovers().size() << " left";
}

}  // namespace
