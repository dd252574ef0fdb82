/*
 * Checks how the Zor_ calls report results: a failure becomes nullptr or -1 with a last code
 * beside it, and a success comes back usable. MapIpcErr is tested alone first, then its codes are
 * seen through real opens that fail. For the success path the parent creates a segment and a
 * semaphore set, and a forked child opens, uses and closes both.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nodeenv_fixture.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "public/ipc.h"

namespace {

TEST(MapIpcErr, RecordsTheLastCodeOfEachResult) {
    struct Case {
        int code;
        int last;
    };
    // Several results share last code 0, so a 0 does not tell which of them occurred.
    for (const Case& c : {Case{kIpcBadArg, 0}, Case{kIpcSecDesc, -1}, Case{kIpcSecDacl, -1},
                          Case{kIpcCreateFailed, 1101}, Case{kIpcOpenFailed, 1103}, Case{kIpcExists, 1102},
                          Case{kIpcLockFailed, 1104}, Case{kIpcMapFailed, 1105}, Case{kIpcTableFull, 2},
                          Case{kIpcEventOpen, 0}, Case{kIpcEventWait, 0}, Case{kIpcEventCount, 0},
                          Case{-100, 0}}) {
        EXPECT_EQ(MapIpcErr(c.code), c.last) << c.code;
    }
}

class IpcWrapTest : public nodetest::NodeEnvTest {};

TEST_F(IpcWrapTest, FailedOpenSetsLastCodeAndReturnsMinusOne) {
    ASSERT_EQ(Zor_IPCInit(), 0);
    SetLastCode(0);
    EXPECT_EQ(Zor_ShmOpen(Env().IpcKeyPath.c_str(), 'S', kShmReadWrite), nullptr);
    EXPECT_EQ(LastCode(), 1103);

    // Without this reset the 1103 left by the failed segment open would satisfy the next check.
    SetLastCode(0);
    EXPECT_EQ(Zor_SemOpen(Env().IpcKeyPath.c_str(), 'R', 10), -1);
    EXPECT_EQ(LastCode(), 1103);

    // Starting from 77 shows that the call overwrites the code with 0 and does not just leave it
    // alone.
    SetLastCode(77);
    EXPECT_EQ(Zor_SemP(2, 0), -1);  // no such set: a bad argument records no code
    EXPECT_EQ(LastCode(), 0);
}

TEST_F(IpcWrapTest, PassesResultsThrough) {
    ASSERT_EQ(Zor_IPCInit(), 0);
    const char* key = Env().IpcKeyPath.c_str();
    void* created = T_ShmCreat_6(key, 'S', 4096);
    ASSERT_EQ(ShmResultCode(created), 0);
    const int createdSet = T_SemCreat_6(key, 'R', 10);
    ASSERT_GE(createdSet, 0);

    // A process cannot open what it holds itself (-6), so a child opens.
    const pid_t child = fork();
    if (child == 0) {
        // fork copies the parent's memory, IPC bookkeeping included, so the child initialises
        // again before it opens anything.
        T_IPCInit_6();
        void* address = Zor_ShmOpen(key, 'S', kShmReadOnly);
        const int set = Zor_SemOpen(key, 'R', 10);
        bool ok = address != nullptr && set >= 0 && Zor_SemP(set, 3) == 0 && Zor_SemV(set, 3) == 0 &&
                  Zor_SemClose(set) == 0 && Zor_ShmClose(address) == 0;
        // Only the exit status reaches the parent, and _exit keeps the child from running the test
        // program's own exit handlers.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Both objects must outlive the child, which opens them by key, so they go only after waitpid.
    EXPECT_EQ(T_SemDelete_6(createdSet), 0);
    EXPECT_EQ(T_ShmClose_6(created), 0);
}

}  // namespace
