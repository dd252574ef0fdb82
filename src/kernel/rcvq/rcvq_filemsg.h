// File steps of file messages shared by the receive-queue operations.
#pragma once

#include <string>
#include <string_view>

// The temporary endings of a file being received: Disk and Buff queues.
inline constexpr const char* kRcvDiskSuffix = ".zord!";
inline constexpr const char* kRcvBuffSuffix = ".zorb!";
inline constexpr int kRcvSuffixLen = 6;

// Longest path the file steps build (with its NUL it fills a 256-byte field).
inline constexpr int kMaxFilePath = 256;

// True when text is longer than ending and ends with it.
bool EndsWith(std::string_view text, std::string_view ending);

// "<dir>/<name>".
std::string RcvFilePath(const std::string& dir, const std::string& name);

// True when something (a file, a directory, a link) has that path.
bool PathTaken(const std::string& path);

// Moves a file to a path that must not exist yet: an atomic no-replace
// rename, or a copy and an unlink across file systems. 0, or -1 with errno
// set (EEXIST when the target exists); the source stays when it fails.
int MoveFileNoReplace(const std::string& source, const std::string& target);
