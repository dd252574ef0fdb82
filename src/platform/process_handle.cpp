#include "platform/process_handle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/poller.h"

namespace platform {

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ProcessHandle ProcessHandle::Open(pid_t pid) {
    ProcessHandle handle;
    if (pid > 0) handle.fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle.fd_ < 0) handle.fd_ = -1;
    return handle;
}

bool ProcessHandle::Ended() const {
    if (fd_ < 0) return true;
    pollfd watch{fd_, POLLIN, 0};
    // The descriptor turns readable when the process ends. A look that
    // fails tells nothing, and a running process is never taken for ended.
    int ready;
    do {
        ready = Poll({&watch, 1}, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void ProcessHandle::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
