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

// What a file being received is: where its bytes go, the file it takes the
// place of in the end (the target itself, but for the agent's own program,
// which the kernel puts in place), the station's name for it, and its size,
// mode when new, and SHA-256 digest.
struct SinkPlan {
    std::string Target;
    std::string Replaces;  // empty: Target
    std::string Named;
    std::int64_t Size = 0;
    unsigned NewMode = 0;
    std::string Digest;
};

// A file being received: written to "<target>.part" beside the target, with
// the owner and mode of the file it replaces (the new mode for a new file).
// Nothing else is touched until InstallFiles; an object that goes before
// then takes its part file with it.
class FileSink {
public:
    // Null, logged ("fopen file [%s] error", 103), when the part file cannot
    // be made with the replaced file's owner and mode.
    static std::unique_ptr<FileSink> Open(SinkPlan plan);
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
    const std::string& target() const { return plan_.Target; }
    const std::string& named() const { return plan_.Named; }
    // True when the files of plan and this one would meet on a name: the
    // same target or replaced file, or one's part or backup file the
    // other's. Two such files cannot be staged together.
    bool Meets(const SinkPlan& plan) const;

    struct Key {};  // only Open makes one
    FileSink(Key, SinkPlan plan, int fd);

private:
    friend bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files);
    friend void KeepInstalled(std::span<const std::unique_ptr<FileSink>> files);
    friend void PutBackOld(std::span<const std::unique_ptr<FileSink>> files);
    SinkPlan plan_;
    std::string part_;
    int fd_;
    std::int64_t remaining_;
    zorcrypt::Sha256 sha_;
    bool finished_ = false;
    bool placed_ = false;    // renamed into its target
    bool backedUp_ = false;  // the replaced file linked as its backup
};

// Puts finished files in place, all or none: each file they replace stays
// linked as "<file>_bak" until KeepInstalled or PutBackOld. False, logged,
// when one could not be put in place; every file is then as it was.
bool InstallFiles(std::span<const std::unique_ptr<FileSink>> files);
// The installed files stay: the backups go.
void KeepInstalled(std::span<const std::unique_ptr<FileSink>> files);
// Every installed file gives way to what was there before: the old file,
// or nothing.
void PutBackOld(std::span<const std::unique_ptr<FileSink>> files);

// The frame of a configuration file sent to a station: header, the text
// "I<name>_<node> <size>", the file's bytes. Empty, logged (103 or 105),
// when the file cannot be read or exceeds kMaxFileLength.
std::string ConfFileFrame(const std::string& path, const std::string& name, const std::string& node);
