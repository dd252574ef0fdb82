// The operating-system calls under the named objects, the sockets and the
// waits of every loop, behind one seam.
//
// Every create, open, lock, reserve, publish and remove of a named object,
// every socket made or accepted, and every wait on descriptors goes through
// the current Os. The default does the real system calls; a test installs a
// subclass that overrides one call (to fail it with ENOSPC, EACCES or EMFILE,
// or to report a lock as taken) or acts at a fault point (to stop or kill
// the process there), and keeps the rest real.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace platform {

// Places in the named-object code where a test may stop or kill the process.
enum class FaultPoint {
    kCreatePrepared,   // a new object is filled in but not yet visible by name
    kCreatePublished,  // the new object is visible and held
    kCloseDeciding,    // the last holder is about to remove the name
    kMutexAcquired,    // a mutex is held, before the caller learns it
};

class Os {
public:
    virtual ~Os() = default;

    // Each call returns what its system call returns: -1 with errno set on
    // failure.

    // open(2) of path.
    virtual int Open(const char* path, int flags, mode_t mode);
    // flock(2), retried on EINTR.
    virtual int Flock(int fd, int operation);
    // Sizes the file and reserves its memory (ftruncate + posix_fallocate),
    // so that touching any byte later cannot fault for want of space.
    virtual int Reserve(int fd, off_t size);
    // Gives the unnamed file fd the name path; EEXIST when the name is taken.
    virtual int Publish(int fd, const char* path);
    // unlink(2) of path.
    virtual int Remove(const char* path);

    // socket(2) and accept4(2).
    virtual int Socket(int domain, int type, int protocol);
    virtual int Accept(int listenFd, sockaddr* peer, socklen_t* size, int flags);
    // poll(2); EINTR is returned, not retried.
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
    // epoll_create1(EPOLL_CLOEXEC), epoll_ctl(2) and epoll_wait(2).
    virtual int EpollCreate();
    virtual int EpollControl(int set, int operation, int fd, epoll_event* event);
    virtual int EpollWait(int set, epoll_event* events, int max, int timeoutMs);

    // Called at each fault point; the default does nothing.
    virtual void Reached(FaultPoint point);
};

// The Os in use: the installed one, else the real one.
Os& CurrentOs();

// Installs an Os for the whole process while it lives. For tests; not to be
// nested across threads.
class ScopedOs {
public:
    explicit ScopedOs(Os& os);
    ~ScopedOs();
    ScopedOs(const ScopedOs&) = delete;
    ScopedOs& operator=(const ScopedOs&) = delete;

private:
    Os* previous_;
};

}  // namespace platform
