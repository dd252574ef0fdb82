// A helper program run with a private input and its output captured: the
// input arrives, both outputs and the exit code come back, and neither a
// program that never ends, nor one that ignores its input, nor a child it
// leaves behind holding the output can hold the caller.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/process_io.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(RunProcessWithInput, InputArrivesAndOutputsAndExitCodeComeBack) {
    struct Case {
        Args args;
        std::string input;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{"cat"}, "secret line\n", 0, "secret line\n", ""},
        {{"sh", "-c", "read x; echo \"got $x\"; echo oops >&2; exit 3"}, "pw\n", 3, "got pw\n", "oops\n"},
        {{"sh", "-c", "kill -9 $$"}, "", 128 + 9, "", ""},
        // A program that never reads a large input still ends the call.
        {{"true"}, std::string(1 << 20, 'x'), 0, "", ""},
        // A descendant that keeps the output open does not hold the call.
        {{"sh", "-c", "sleep 5 & echo started"}, "", 0, "started\n", ""},
    };
    for (const Case& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        const platform::ProcessOutput run = platform::RunProcessWithInput(c.args, c.input, 20s);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.out, c.out) << c.args.back();
        EXPECT_EQ(run.err, c.err) << c.args.back();
        EXPECT_LT(std::chrono::steady_clock::now() - began, 15s) << c.args.back();
    }
}

TEST(RunProcessWithInput, ProgramPastTheLimitIsKilled) {
    const auto began = std::chrono::steady_clock::now();
    const platform::ProcessOutput run = platform::RunProcessWithInput(Args{"sleep", "60"}, "", 300ms);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

TEST(RunProcessWithInput, MissingProgramIsReported) {
    const platform::ProcessOutput run = platform::RunProcessWithInput(Args{"/nonexistent/prog"}, "x", 1s);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
