// Inside the platform layer: the one spawn under every program start.
#pragma once

#include <sys/types.h>

#include <array>
#include <span>
#include <string>

namespace platform {

// Descriptors that become the program's standard input, output and error;
// -1 puts that stream on /dev/null.
using StandardStreams = std::array<int, 3>;
inline constexpr StandardStreams kNoStreams{-1, -1, -1};

// Spawns the program of args as StartProcessArgv promises (own session,
// default signals, no other descriptor of the caller) with the given
// standard streams; the pid, or -1 with errno set. The caller reaps it.
pid_t SpawnArgv(std::span<const std::string> args, const StandardStreams& streams);

}  // namespace platform
