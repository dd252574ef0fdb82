// Replacing a configuration file as a whole: the content goes to a temporary
// file in the same directory, is checked, flushed to disk and renamed over
// the original, so a crash or a failed write leaves the old file or the new
// one, never a part. Configuration files carry passwords: mode 0600.
#pragma once

#include <sys/types.h>

#include <string_view>

enum class SafeWriteResult {
    Ok,
    CreateFailed,  // the temporary file cannot be created
    WriteFailed,   // writing, flushing or renaming failed; the original is untouched
};

SafeWriteResult WriteFileReplacing(const char* path, std::string_view content);
// The same with the new file's mode (a node's state files are 0660).
SafeWriteResult WriteFileReplacing(const char* path, std::string_view content, mode_t mode);
