// Descriptor handling for the file calls: whole reads and writes that retry
// interrupted and short transfers, and files this library creates and
// removes again when the call fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false when the close reports an error (a delayed write
    // failure on some file systems).
    bool Close();

private:
    int fd_;
};

// Opens close-on-exec for reading.
Fd OpenRead(const char* path);

// Reads until data is full or the file ends: the bytes read, -1 on error.
ssize_t ReadFull(int fd, std::span<uint8_t> data);
bool WriteAll(int fd, std::span<const uint8_t> data);

// A file created by this call (mode 0660 less the umask, close-on-exec,
// never an existing one). Removed when the object goes unless Keep() was
// called.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    // errno tells why creation failed (EEXIST: the name is taken).
    static NewFile Create(std::string name);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    const std::string& name() const { return name_; }
    int fd() const { return fd_.get(); }
    bool Close() { return fd_.Close(); }
    void Keep() { kept_ = true; }

private:
    std::string name_;
    Fd fd_;
    bool kept_ = false;
};
