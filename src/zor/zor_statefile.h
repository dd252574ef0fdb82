// The node's state files that the start command reads and writes anew:
// zor_snd_persist, zor_old_msg and zor_rcv_msg in the message directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A state file open for reading, closed with the object.
class StateFileReader {
public:
    StateFileReader() = default;
    StateFileReader(const StateFileReader&) = delete;
    StateFileReader& operator=(const StateFileReader&) = delete;
    ~StateFileReader();

    enum class Result { Open, Absent, Failed };
    // Opens the file; a missing one is first restored from "<path>.bak",
    // which an interrupted rewrite of an earlier version left behind.
    // Absent only when neither exists (ENOENT); Failed for any other error,
    // with errno set.
    Result Open(const std::string& path);

    std::int64_t size() const { return size_; }
    // n bytes at offset; false on an error or a short file.
    bool Read(void* buffer, std::size_t n, std::int64_t offset) const;

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// Replaces the file with content as a whole, through a temporary file that
// is flushed and renamed over it: a crash leaves the old file or the new
// one. Mode 0660. False when it could not be written (the old file stays).
bool ReplaceStateFile(const std::string& path, std::string_view content);
