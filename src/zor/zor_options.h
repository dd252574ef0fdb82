// The start/stop command's options: what an operator may override for one
// start, and what a stop or abort does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "node/config_records.h"

enum class ZorCommand { Start, Stop, Abort };

inline constexpr int kStartModeTrace = 0;   // -T: the kernel gets "T"; a stop skips slot 2
inline constexpr int kStartModeNormal = 1;
inline constexpr int kDefaultApWaitSeconds = 60;
inline constexpr int kDefaultCreateOnlySeconds = 10;

struct ZorOptions {
    ZorCommand Command = ZorCommand::Start;
    // Overrides of the System record for this start; empty: as configured.
    std::optional<std::int32_t> QINNum, QOUTNum, QAUXNum, MinDiskSize;
    std::optional<std::int32_t> SendBufferNum, RecvBufferNum, TimeV, QueSendNum;
    std::optional<std::int32_t> GateWay, LogLevel, DebugLevel, DebugMode, EventFullRunFlag;
    int ApWaitSeconds = kDefaultApWaitSeconds;   // -w
    bool NoPrompt = false;                       // -y
    std::optional<int> CreateOnlySeconds;        // -n[s]
    int StartMode = kStartModeNormal;            // -T gives kStartModeTrace
    bool Help = false;                           // -h, -?
};

// Parses argv[1..argc-1]. 0 with *out filled; -1 after printing the reason
// and the usage on err. With -h or -? parsing stops at once with Help set
// (the usage is the caller's to print).
int ParseZorOptions(int argc, char* const* argv, ZorOptions* out, std::FILE* err);

// The usage text, every line on err.
void PrintZorUsage(const char* program, std::FILE* err);

// Puts the given overrides into the loaded System record.
void ApplyZorOptions(const ZorOptions& options, System* sys);
