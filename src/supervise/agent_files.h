// Files a station sends or asks for: a receiving file that becomes visible
// under its name only when complete, the "_bak" sequence of a configuration
// file, and the file frame of I.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// A file being received: written to "<target>.part" beside the target and
// put in place by Commit; an unfinished one is removed with the object.
class FileSink {
public:
    // Creates the part file (mode of an existing target, else mode). Null,
    // logged ("fopen file [%s] error", 103), when it cannot be created.
    static std::unique_ptr<FileSink> Open(const std::string& target, std::int64_t size, unsigned mode);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Writes at most Remaining() bytes of bytes; the count taken, or -1
    // (logged "fwrite [%s] error", 106).
    long Write(std::span<const char> bytes);
    std::int64_t Remaining() const { return remaining_; }
    // Flushes and puts the file in place. With backup, an existing target is
    // kept as "<target>_bak" until the new file is in place, and the backup
    // is removed after. False (logged) when the file could not be put in
    // place; the old file then stays under its name.
    bool Commit(bool backup);
    const std::string& target() const { return target_; }

    struct Key {};  // only Open makes one
    FileSink(Key, std::string target, int fd, std::int64_t size);

private:
    std::string target_;
    std::string part_;
    int fd_;
    std::int64_t remaining_;
    bool committed_ = false;
};

// The frame of a configuration file sent to a station: header, the text
// "I<name>_<node> <size>", the file's bytes. Empty, logged (103 or 105),
// when the file cannot be read or exceeds kMaxFileLength.
std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node);
