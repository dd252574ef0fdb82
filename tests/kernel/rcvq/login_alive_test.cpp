// A login's liveness as the kernel's loop keeps it: once the loop polls the
// ends descriptor, a login stays alive until that descriptor reports its
// process's end, and is gone once the loop has taken the report in. Its
// handles are descriptors: they go back as their processes end, stay within
// a share of the descriptor limit, and a set the system fails leaves the
// looks correct.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include "kernel/rcvq/login_alive.h"
#include "platform/os_calls.h"

namespace {

bool Readable(int fd, int timeoutMs) {
    pollfd watch{fd, POLLIN, 0};
    return poll(&watch, 1, timeoutMs) == 1;
}

TEST(RcvqLoginAlive, AnEndReportedByThePolledDescriptorEndsTheLogin) {
    constexpr int kSlot = 3;
    const int ends = LoginEndsFd();
    ASSERT_GE(ends, 0);
    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "reaped" : "a zombie");
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(child, 0);
        EXPECT_TRUE(LoginAlive(kSlot, child, 0));
        EXPECT_FALSE(Readable(ends, 0));
        EXPECT_TRUE(LoginAlive(kSlot, child, 0));
        kill(child, SIGKILL);
        if (reap) waitpid(child, nullptr, 0);
        ASSERT_TRUE(Readable(ends, 10000));
        NoteLoginEnds();
        EXPECT_FALSE(Readable(ends, 0)) << "an end reported once stops reporting";
        EXPECT_FALSE(LoginAlive(kSlot, child, 0));
        if (!reap) waitpid(child, nullptr, 0);
    }
}

int OpenDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<int>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Children that wait to be killed, one per registration slot from `first`;
// their ids are kept after they end.
class Logins {
public:
    Logins(int first, int count) : first_(first) {
        for (int k = 0; k < count; ++k) {
            const pid_t child = fork();
            if (child == 0) {
                pause();
                _exit(0);
            }
            pids_.push_back(child);
        }
    }
    ~Logins() { EndAll(); }
    int Alive() const {
        int alive = 0;
        for (std::size_t k = 0; k < pids_.size(); ++k)
            alive += LoginAlive(first_ + static_cast<int>(k), pids_[k], 0) ? 1 : 0;
        return alive;
    }
    void EndAll() {
        if (ended_) return;
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
        ended_ = true;
    }

private:
    int first_;
    std::vector<pid_t> pids_;
    bool ended_ = false;
};

// Takes in the ends until the handles held fall to `held`, as the loop does.
bool NoteEndsUntil(std::size_t held) {
    for (int round = 0; round < 200 && LoginHandlesHeld() > held; ++round) {
        const int ends = LoginEndsFd();
        if (ends < 0 || !Readable(ends, 100)) continue;
        NoteLoginEnds();
    }
    return LoginHandlesHeld() == held;
}

TEST(RcvqLoginAlive, EndedLoginsGiveTheirDescriptorsBackAtOnce) {
    ASSERT_GE(LoginEndsFd(), 0);
    const std::size_t heldBefore = LoginHandlesHeld();
    const int open = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Logins logins(100 + 20 * round, 20);
        ASSERT_EQ(logins.Alive(), 20);
        EXPECT_EQ(LoginHandlesHeld(), heldBefore + 20);
        logins.EndAll();
        ASSERT_TRUE(NoteEndsUntil(heldBefore)) << LoginHandlesHeld();
        EXPECT_EQ(OpenDescriptors(), open);
        EXPECT_EQ(logins.Alive(), 0);
    }
}

TEST(RcvqLoginAlive, HandlesStayWithinAQuarterOfTheLimitAndOutOfItsLastDescriptors) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(LoginHandleBudget(), 16u);
    ASSERT_GE(LoginEndsFd(), 0);
    const std::size_t heldBefore = LoginHandlesHeld();
    {
        Logins logins(200, 24);
        EXPECT_EQ(logins.Alive(), 24) << "logins beyond the budget are looked at the slow way";
        EXPECT_LE(LoginHandlesHeld(), 16u);
        logins.EndAll();
        ASSERT_TRUE(NoteEndsUntil(heldBefore));
        EXPECT_EQ(logins.Alive(), 0);
    }
    // A limit just above the lowest free descriptor: the next handle would
    // take one of the last descriptors, which are kept for other work.
    const int lowestFree = dup(0);
    close(lowestFree);
    low.rlim_cur = static_cast<rlim_t>(lowestFree) + 8;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    {
        Logins logins(230, 3);
        EXPECT_EQ(logins.Alive(), 3);
        EXPECT_EQ(LoginHandlesHeld(), heldBefore);
        logins.EndAll();
        EXPECT_EQ(logins.Alive(), 0);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(LoginHandleBudget(), std::min<std::size_t>(512, saved.rlim_cur / 4));
}

// Fails the ends set's calls; the rest is the real system.
class FailingEndsSet : public platform::Os {
public:
    bool failCreate = false;
    bool failWait = false;
    int EpollCreate() override { return failCreate ? Fail() : Os::EpollCreate(); }
    int EpollWait(int set, epoll_event* events, int max, int timeoutMs) override {
        return failWait ? Fail() : Os::EpollWait(set, events, max, timeoutMs);
    }

private:
    static int Fail() {
        errno = ENOMEM;
        return -1;
    }
};

TEST(RcvqLoginAlive, ASetTheSystemFailsLeavesEveryLookRight) {
    FailingEndsSet faults;
    const platform::ScopedOs installed(faults);
    ASSERT_GE(LoginEndsFd(), 0);
    const int open = OpenDescriptors();
    Logins logins(300, 2);
    ASSERT_EQ(logins.Alive(), 2);
    logins.EndAll();
    ASSERT_TRUE(Readable(LoginEndsFd(), 10000));
    // The set can be neither asked nor made anew: looks ask each handle,
    // which sees the ends and gives its descriptor back.
    faults.failWait = true;
    faults.failCreate = true;
    NoteLoginEnds();
    EXPECT_EQ(LoginEndsFd(), -1);
    EXPECT_EQ(logins.Alive(), 0);
    EXPECT_EQ(OpenDescriptors(), open - 1) << "the set's own descriptor went too";
    // Once the system gives a set again, the loop polls a new one.
    faults.failCreate = false;
    faults.failWait = false;
    EXPECT_GE(LoginEndsFd(), 0);
    Logins later(310, 1);
    EXPECT_EQ(later.Alive(), 1);
    later.EndAll();
    ASSERT_TRUE(Readable(LoginEndsFd(), 10000));
    NoteLoginEnds();
    EXPECT_EQ(later.Alive(), 0);
}

}  // namespace
