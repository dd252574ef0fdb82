// The status tool zorstat: its two option tables, the option scanner, the
// usage text and the main routine with its rounds.
#pragma once

#include <cstdint>
#include <span>

struct ShowOption {
    std::int32_t Letter;               // 0 ends a table
    std::int32_t TakesArg;             // 0 or 1
    int (*Handler)(const char* arg);
    char Help[256];
};

std::span<const ShowOption> SettingOptions();
std::span<const ShowOption> DisplayOptions();

// One step of the option scan.
struct ScannedOption {
    int Letter = -1;          // the letter, '?' for one of neither table, ':' for a missing argument, -1 at the end
    int Option = 0;           // the letter itself (also for '?' and ':')
    const char* Arg = "";     // its argument, empty when none
};

// Scans argv from *next on, getopt style over the letters of both tables;
// *next and *within (position inside a group of letters) advance.
ScannedOption StatGetOpt(int argc, char* const* argv, int* next, int* within);

void StatUsage(const char* program);

// The whole tool; its result is the exit code.
int StatMain(int argc, char** argv);
