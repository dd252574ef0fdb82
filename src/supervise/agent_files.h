// Files a station sends or asks for: where a station's name lies (never
// outside the node's directories), files received whole and checked before
// they replace anything, put in place all together, and the file frame of I.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

#include "crypt/sha256.h"

// The file a station's name stands for: base/relative with every symbolic
// link resolved. Empty when that lies outside every root (the node's
// directories), is no regular file, or, unless forWrite, does not exist.
std::string ResolveInside(const std::string& base, const std::string& relative,
                          std::span<const std::string> roots, bool forWrite);

// A file being received: written to "<target>.part" beside the target, with
// the owner and mode of the target it replaces (newMode for a new file).
// Nothing else is touched until InstallFiles; an object that goes before
// then takes its part file with it.
class FileSink {
public:
    // Null, logged ("fopen file [%s] error", 103), when the part file cannot
    // be made with the target's owner and mode.
    static std::unique_ptr<FileSink> Open(const std::string& target, std::int64_t size, unsigned newMode,
                                          std::string digest);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes at most Remaining() bytes of bytes; the count taken, or -1
    // (logged "fwrite [%s] error", 106).
    long Write(std::span<const char> bytes);
    std::int64_t Remaining() const { return remaining_; }
    // Every byte has come: flushed, closed and its SHA-256 compared with
    // the announced one. False, logged, otherwise.
    bool Finish();
    const std::string& target() const { return target_; }

    struct Key {};  // only Open makes one
    FileSink(Key, std::string target, int fd, std::int64_t size, std::string digest);

private:
    friend bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files);
    std::string target_;
    std::string part_;
    int fd_;
    std::int64_t remaining_;
    std::string digest_;
    zorcrypt::Sha256 sha_;
    bool finished_ = false;
    bool installed_ = false;
};

// Puts finished files in place, all or none: each old file stays linked as
// "<target>_bak" until every new one is in place. False, logged, when one
// could not be put in place; every target is then as it was.
bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files);

// The frame of a configuration file sent to a station: header, the text
// "I<name>_<node> <size>", the file's bytes. Empty, logged (103 or 105),
// when the file cannot be read or exceeds kMaxFileLength.
std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node);
