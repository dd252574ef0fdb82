// Waiting on descriptors (sockets, process handles, wake-up events) through
// the Os seam, so that a test can fail any loop's wait.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>

namespace platform {

// poll(2) over fds through the current Os: the number with events, 0 after
// timeoutMs, or -1 with errno (EINTR included).
int Poll(std::span<pollfd> fds, int timeoutMs);

// A set of descriptors that one descriptor of its own stands for: it turns
// readable while a member is readable, so a loop polls that one beside its
// others and asks the set which members it was. Each member carries a key.
class ReadySet {
public:
    ReadySet() = default;
    ReadySet(ReadySet&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ReadySet& operator=(ReadySet&& other) noexcept;
    ReadySet(const ReadySet&) = delete;
    ReadySet& operator=(const ReadySet&) = delete;
    ~ReadySet() { Close(); }

    // A new empty set; not valid when the system gave none (errno tells).
    static ReadySet Open();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // False when the set refused the member (errno tells). Closing a member
    // takes it out of the set as well.
    bool Add(int fd, std::uint32_t key);
    void Remove(int fd);
    // Keys of readable members, without waiting: at most keys.size() of
    // them, -1 when the set could not be asked (errno tells).
    int Ready(std::span<std::uint32_t> keys);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
