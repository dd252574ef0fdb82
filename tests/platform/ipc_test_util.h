// Helpers for tests of named objects: a private object namespace per test,
// child processes, and what a namespace leaves in /dev/shm.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>


namespace ipctest {

// The escaped namespace prefix of the objects' POSIX names (test namespaces
// hold no "%" or "/", so the escape leaves them as they are).
inline std::string ObjectPrefix(const std::string& ns) { return ns + "%%"; }

// Gives the current test a namespace of its own (pid + test name), so tests
// run in parallel without meeting, and lists what it leaves behind.
class ScopedNamespace {
public:
    ScopedNamespace() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ns_ = "zt" + std::to_string(getpid()) + "_" + info->test_suite_name() + "." + info->name();
        for (char& c : ns_) {
            if (c == '/' || c == '%') c = '_';
        }
        setenv("ZORIPCNS", ns_.c_str(), 1);
    }
    ~ScopedNamespace() { unsetenv("ZORIPCNS"); }
    ScopedNamespace(const ScopedNamespace&) = delete;
    ScopedNamespace& operator=(const ScopedNamespace&) = delete;

    const std::string& name() const { return ns_; }

    // Object files of this namespace under /dev/shm.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        const std::string prefix = ObjectPrefix(ns_);
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string file = entry.path().filename().string();
            if (file.rfind(prefix, 0) == 0) found.push_back(file);
        }
        return found;
    }

private:
    std::string ns_;
};

// Runs body in a forked child; the child ends with body's result as its
// exit code and runs no exit handlers (the parent's objects are not its own).
inline pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The child's exit code, or 128 + signal when a signal ended it.
inline int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

inline int KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    return Reap(pid);
}

// Counters in an anonymous shared mapping, seen by the children forked after
// it was made.
class SharedCounters {
public:
    explicit SharedCounters(int count = 4)
        : count_(count),
          words_(static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>) * count,
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        for (int i = 0; i < count_; ++i) words_[i].store(0);
    }
    ~SharedCounters() { munmap(words_, sizeof(std::atomic<int>) * count_); }
    SharedCounters(const SharedCounters&) = delete;
    SharedCounters& operator=(const SharedCounters&) = delete;

    std::atomic<int>& operator[](int i) { return words_[i]; }

    // Waits until counter i reaches value; false after a generous limit (a
    // child that died, not a slow machine).
    bool AwaitAtLeast(int i, int value) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (words_[i].load() < value) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    int count_;
    std::atomic<int>* words_;
};

// Parks a child until the test kills it.
[[noreturn]] inline void Park() {
    for (;;) pause();
}

}  // namespace ipctest
