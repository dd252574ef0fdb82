// Replacing a file as a whole. The content goes to a temporary file in the
// target's directory, is flushed to disk and renamed over the target, and
// the directory is flushed: a crash leaves the old file or the new one,
// never a part.
//
// The file keeps what it was: an existing target keeps its owner, group and
// mode (a save run as root leaves a node's file to the node's user), and a
// symbolic link is followed on purpose, so the file it names is replaced and
// the link stays. Temporary files that an interrupted replacement left
// beside the target (named ".<name>.zortmp.XXXXXX", no longer locked by a
// live writer) are removed first.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

enum class ReplaceResult {
    Ok,
    CreateFailed,  // the target cannot be resolved or the temporary file cannot be created
    WriteFailed,   // writing, flushing or renaming failed; the original is untouched
};

// The writer gets the temporary file's descriptor and returns false on a
// failure. newMode is the mode of a file that does not exist yet.
using FileFiller = std::function<bool(int fd)>;
ReplaceResult ReplaceFileWith(const char* path, mode_t newMode, const FileFiller& fill);
ReplaceResult ReplaceFileContent(const char* path, std::string_view content, mode_t newMode);

// The path a replacement writes to: the target of a chain of symbolic links
// (relative links resolved against their directory), or the path itself.
// Empty when the chain is too long or a link cannot be read.
std::string ReplacementTarget(const char* path);

// Writes all of content; false on an error (EINTR retried).
bool WriteWhole(int fd, std::string_view content);
