/*
 * Forwards each call to the system and chooses which Os receives it. CurrentOs reads one
 * process-wide pointer at every call, with null standing for the real Os. ScopedOs swaps that
 * pointer and its destructor puts the earlier one back, so nested scopes must end in reverse
 * order.
 */
#include "platform/os_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

Os g_realOs;
std::atomic<Os*> g_installed{nullptr};

}  // namespace

int Os::Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

int Os::Flock(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int Os::Reserve(int fd, off_t size) {
    // ftruncate alone sets the length but leaves holes without memory behind them. When the second
    // step fails, the file keeps its new length.
    if (ftruncate(fd, size) != 0) return -1;
    // posix_fallocate returns its error instead of setting errno.
    const int rc = posix_fallocate(fd, 0, size);
    if (rc == 0) return 0;
    errno = rc;
    return -1;
}

int Os::Publish(int fd, const char* path) {
    // linkat through /proc gives an O_TMPFILE file a name without the
    // privilege that AT_EMPTY_PATH needs; it never replaces an existing name.
    std::string self = "/proc/self/fd/";
    self += std::to_string(fd);
    // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW the call would try to link
    // that entry instead of the open file.
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int Os::Remove(const char* path) { return unlink(path); }

int Os::Socket(int domain, int type, int protocol) { return socket(domain, type, protocol); }

int Os::Accept(int listenFd, sockaddr* peer, socklen_t* size, int flags) { return accept4(listenFd, peer, size, flags); }

int Os::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); }

int Os::EpollCreate() { return epoll_create1(EPOLL_CLOEXEC); }

int Os::EpollControl(int set, int operation, int fd, epoll_event* event) { return epoll_ctl(set, operation, fd, event); }

int Os::EpollWait(int set, epoll_event* events, int max, int timeoutMs) {
    return epoll_wait(set, events, max, timeoutMs);
}

void Os::Reached(FaultPoint) {}

Os& CurrentOs() {
    // Acquire pairs with the release in ScopedOs: a thread that sees the pointer also sees the
    // object as it was before installation.
    Os* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_realOs;
}

ScopedOs::ScopedOs(Os& os) : previous_(g_installed.exchange(&os, std::memory_order_acq_rel)) {}

ScopedOs::~ScopedOs() { g_installed.store(previous_, std::memory_order_release); }

}  // namespace platform
