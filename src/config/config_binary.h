// KeshUser.bin: the thirteen record counts (int32, file order of the node
// configuration's arrays) followed by the raw records of each array.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::size_t kBinCountBlockSize = 13 * sizeof(std::int32_t);

// 0 with the arrays loaded from a file that passed validation; -1 on any
// failure (logged; the arrays are released).
std::int32_t ReadBinParaFile(const char* path);

// 0, or -1 when the file cannot be written; the old file stays whole.
std::int32_t WriteBinParaFile(const char* path);

// Why the loaded arrays are not a configuration this system wrote; empty
// when they are (this layout's version, and the one validity check every
// way in runs).
std::string ValidateNodeConfig();
