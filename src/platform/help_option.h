// --help and -h: every program answers them with its usage on standard
// output and exit code 0, before it reads its environment or touches a node.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

inline bool IsHelpOption(const char* arg) {
    return arg != nullptr && (std::string_view(arg) == "--help" || std::string_view(arg) == "-h");
}

// The first argument asks for the usage.
inline bool AsksForHelp(int argc, const char* const* argv) { return argc > 1 && IsHelpOption(argv[1]); }

// Writes the usage to standard output; the program's exit code (0, or 1
// when the text could not be written).
inline int PrintHelp(std::string_view usage) {
    const bool written = std::fwrite(usage.data(), 1, usage.size(), stdout) == usage.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

// The program's name as it was called, for usage lines.
inline const char* ProgramName(int argc, const char* const* argv, const char* fallback) {
    return argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
}

}  // namespace platform
