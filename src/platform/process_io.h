// Running a helper program to its end with a private input and its output
// captured: what a caller needs to hand a secret to a program (never on its
// command line or in its environment, where other local users could read
// it) and to learn its answer.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct ProcessOutput {
    // The exit code, 128 + signal when a signal ended it, or -1 when it could
    // not be started (errno then tells why) or was killed at the time limit.
    int exitCode = -1;
    bool timedOut = false;
    std::string out;  // standard output, the first kMaxCapturedOutput bytes
    std::string err;  // standard error, likewise
};

inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024;

// Starts the program of args as StartProcessArgv does, writes input to its
// standard input and closes it, and collects its standard output and error
// until it ends. A program still running after limit is killed (SIGKILL)
// and reaped. Descendants that keep the output open do not hold the call:
// it returns once the program itself has ended.
ProcessOutput RunProcessWithInput(std::span<const std::string> args, std::string_view input,
                                  std::chrono::milliseconds limit);

}  // namespace platform
