// The operating-system calls under the named objects, behind one seam.
//
// Every create, open, lock, reserve, publish and remove of a named object
// goes through the current Os. The default does the real system calls; a
// test installs a subclass that overrides one call (to fail it with ENOSPC
// or EACCES, or to report a lock as taken) or acts at a fault point (to
// stop or kill the process there), and keeps the rest real.
#pragma once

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
