// A login's liveness as the kernel's loop keeps it: once the loop polls the
// ends descriptor, a login stays alive until that descriptor reports its
// process's end, and is gone once the loop has taken the report in.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "kernel/rcvq/login_alive.h"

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

}  // namespace
