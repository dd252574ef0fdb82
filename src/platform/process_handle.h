// A handle bound to one process (a pidfd): once the process has ended its
// id may be given to another process, and the handle does not follow it.
#pragma once

#include <sys/types.h>

namespace platform {

class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle() { Close(); }

    // Binds to the process that has the id now. An invalid handle when no
    // process has it, or the system gives no such handles (errno tells).
    static ProcessHandle Open(pid_t pid);

    bool valid() const { return fd_ >= 0; }
    // Readable once the process has ended, for a poll or epoll set.
    int fd() const { return fd_; }
    // True once the process has ended (a zombie counts as ended): one poll,
    // no file read. False while the poll fails.
    bool Ended() const;
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
