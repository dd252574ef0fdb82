// Free space and clean-up of a node's directories.
#pragma once

#include <cstdint>

inline constexpr uint32_t kDiskSpaceFailed = 0xFFFFFFFFu;  // -1 as the callers test it
inline constexpr uint32_t kDiskSpaceMax = 0xFFFFFFFEu;     // larger free space reads as this

// Free space, in kilobytes, of the file system that holds the path (which
// need not exist yet: its nearest existing directory is measured; a relative
// path lies under the current directory). kDiskSpaceFailed, logged, when it
// cannot be read.
uint32_t GetAvailableDiskSpace(const char* path);

// Removes every file directly in the directory whose name ends in the
// suffix (subdirectories stay). 0, or -1 when the directory cannot be read.
int RmvFilesInDir(const char* directory, const char* suffix);
