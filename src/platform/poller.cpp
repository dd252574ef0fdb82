/*
 * Sends waits to the current Os and keeps an epoll descriptor that one ReadySet owns at a time. A
 * descriptor of -1 means no set: a failed Open, a move away and Close all leave it so.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/os_calls.h"

namespace platform {

int Poll(std::span<pollfd> fds, int timeoutMs) {
    return CurrentOs().Poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
}

ReadySet& ReadySet::operator=(ReadySet&& other) noexcept {
    if (this != &other) {
        // The old set must be closed before its descriptor is overwritten, or it would leak.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ReadySet ReadySet::Open() {
    ReadySet set;
    set.fd_ = CurrentOs().EpollCreate();
    if (set.fd_ < 0) set.fd_ = -1;
    return set;
}

bool ReadySet::Add(int fd, std::uint32_t key) {
    epoll_event event{};
    // Level-triggered, so a member left unread is reported again by the next Ready.
    event.events = EPOLLIN;
    event.data.u32 = key;
    return fd_ >= 0 && CurrentOs().EpollControl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReadySet::Remove(int fd) {
    if (fd_ >= 0) CurrentOs().EpollControl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

int ReadySet::Ready(std::span<std::uint32_t> keys) {
    if (fd_ < 0) return -1;
    constexpr std::size_t kBatch = 64;
    std::array<epoll_event, kBatch> events{};
    // With 100 members ready and room for 80 keys, one call gives 64; the others stay ready for
    // later calls.
    const int max = static_cast<int>(std::min(keys.size(), kBatch));
    const int n = CurrentOs().EpollWait(fd_, events.data(), max, 0);
    for (int k = 0; k < n; ++k) keys[static_cast<std::size_t>(k)] = events[static_cast<std::size_t>(k)].data.u32;
    return n;
}

void ReadySet::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
