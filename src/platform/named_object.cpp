#include "platform/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "platform/descriptor_limit.h"
#include "platform/object_names.h"

namespace platform {
namespace {

constexpr mode_t kObjectMode = 0660;
// Under the namespace lock a stale object is swept at the first try; the
// bound only guards against a process that ignores the lock.
constexpr int kCreateTries = 16;

int FlockRetry(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Serialises create, open and close within a namespace. The lock object may
// be removed and made anew (RemoveNamespaceLock), so after locking we check
// that the name still leads to the file we locked.
class NamespaceLock {
public:
    explicit NamespaceLock(const std::string& name) {
        for (;;) {
            int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kObjectMode);
            if (fd < 0) return;
            fchmod(fd, kObjectMode);  // fails harmlessly on another user's lock object
            if (FlockRetry(fd, LOCK_EX) != 0) {
                close(fd);
                return;
            }
            const Named named = StillNamed(name, fd);
            if (named == Named::kSame) {
                fd_ = fd;
                return;
            }
            close(fd);
            if (named == Named::kError) return;
        }
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    ~NamespaceLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    enum class Named { kSame, kReplaced, kError };

    static Named StillNamed(const std::string& name, int fd) {
        int again = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (again < 0) return errno == ENOENT ? Named::kReplaced : Named::kError;
        struct stat locked{}, named{};
        Named result = Named::kError;
        if (fstat(fd, &locked) == 0 && fstat(again, &named) == 0) {
            result = locked.st_dev == named.st_dev && locked.st_ino == named.st_ino ? Named::kSame
                                                                                  : Named::kReplaced;
        }
        close(again);
        return result;
    }

    int fd_ = -1;
};

std::byte* Map(int fd, std::size_t size, bool writable) {
    void* at = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<std::byte*>(at);
}

// A descriptor that nobody else has locked belongs to a stale object: every
// holder keeps a shared lock for as long as it holds the object.
bool NobodyHolds(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Where glibc keeps POSIX shared memory; shm_open names are files here.
constexpr const char* kShmDirectory = "/dev/shm";
constexpr std::string_view kLockSuffix = "%lock";

// Removes every object of the namespace that nobody holds. Only names this
// layer makes are looked at ("Global\..." behind the namespace prefix), so
// the machine namespace leaves other software's segments alone. Call with the
// namespace lock held: then an object without a shared lock is dead.
void SweepLocked(const std::string& lockName) {
    // lockName is "/" + file prefix + "%lock".
    const std::string prefix =
        lockName.substr(1, lockName.size() - 1 - kLockSuffix.size()) + std::string(kGlobalPrefix);
    DIR* dir = opendir(kShmDirectory);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.substr(0, prefix.size()) != prefix) continue;
        const std::string posix = "/" + std::string(file);
        int fd = shm_open(posix.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) continue;
        if (NobodyHolds(fd)) shm_unlink(posix.c_str());
        close(fd);
    }
    closedir(dir);
}

// A process sweeps a namespace at its first create there. Objects whose
// last holders died unnoticed (killed, or ended with a handle still open)
// would otherwise stay until someone reuses the name, and some names, those
// with a process id, are never used again.
void SweepOnceLocked(const std::string& lockName) {
    static std::mutex guard;
    static std::set<std::string> swept;
    std::lock_guard<std::mutex> hold(guard);
    if (swept.insert(lockName).second) SweepLocked(lockName);
}

}  // namespace

ObjectHandle::ObjectHandle(ObjectHandle&& other) noexcept { *this = std::move(other); }

ObjectHandle& ObjectHandle::operator=(ObjectHandle&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        writable_ = std::exchange(other.writable_, false);
        opener_ = std::exchange(other.opener_, 0);
        posixName_ = std::move(other.posixName_);
        lockName_ = std::move(other.lockName_);
        other.Reset();
    }
    return *this;
}

IpcStatus ObjectHandle::Create(std::string_view name, std::size_t size, IfLive ifLive,
                               const Initialiser& init, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix || size == 0) return IpcStatus::kBadArgument;
    // The new handle is handed over after the lock is gone: dropping what
    // *out held takes the lock itself.
    ObjectHandle made;
    IpcStatus status;
    const std::string lockName = NamespaceLockName();
    {
        NamespaceLock lock(lockName);
        if (lock.held()) {
            SweepOnceLocked(lockName);
            status = made.CreateLocked(std::move(*posix), size, ifLive, init);
        } else {
            status = IpcStatus::kFailed;
        }
    }
    if (status == IpcStatus::kOk) {
        made.lockName_ = lockName;
        *out = std::move(made);
    }
    return status;
}

IpcStatus ObjectHandle::CreateLocked(std::string posix, std::size_t size, IfLive ifLive,
                                     const Initialiser& init) {
    for (int tries = 0; tries < kCreateTries; ++tries) {
        int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kObjectMode);
        bool fresh = fd >= 0;
        if (fresh) {
            // The mode must not depend on the caller's umask, and the umask
            // is never changed.
            fchmod(fd, kObjectMode);
            if (FlockRetry(fd, LOCK_SH | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                shm_unlink(posix.c_str());
                close(fd);
                return IpcStatus::kFailed;
            }
        } else {
            if (errno != EEXIST) return IpcStatus::kFailed;
            fd = shm_open(posix.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                return IpcStatus::kFailed;
            }
            if (NobodyHolds(fd)) {
                shm_unlink(posix.c_str());
                close(fd);
                continue;
            }
            if (errno != EWOULDBLOCK || ifLive == IfLive::kRefuse) {
                const bool live = errno == EWOULDBLOCK;
                close(fd);
                return live ? IpcStatus::kExists : IpcStatus::kFailed;
            }
            struct stat st{};
            if (FlockRetry(fd, LOCK_SH | LOCK_NB) != 0 || fstat(fd, &st) != 0 ||
                static_cast<std::size_t>(st.st_size) != size) {
                close(fd);
                return IpcStatus::kFailed;
            }
        }
        std::byte* data = Map(fd, size, true);
        if (data == nullptr || !init(std::span<std::byte>(data, size), fresh)) {
            const auto status = data == nullptr ? IpcStatus::kMapFailed : IpcStatus::kFailed;
            if (data != nullptr) munmap(data, size);
            // Only an object made here may be removed; a reused one has holders.
            if (fresh) shm_unlink(posix.c_str());
            close(fd);
            return status;
        }
        Adopt(fd, data, size, true, std::move(posix));
        return IpcStatus::kOk;
    }
    return IpcStatus::kFailed;
}

IpcStatus ObjectHandle::Open(std::string_view name, bool writable, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix) return IpcStatus::kBadArgument;
    ObjectHandle opened;
    IpcStatus status;
    const std::string lockName = NamespaceLockName();
    {
        NamespaceLock lock(lockName);
        status = lock.held() ? opened.OpenLocked(std::move(*posix), writable) : IpcStatus::kFailed;
    }
    if (status == IpcStatus::kOk) {
        opened.lockName_ = lockName;
        *out = std::move(opened);
    }
    return status;
}

IpcStatus ObjectHandle::OpenLocked(std::string posix, bool writable) {
    int fd = shm_open(posix.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? IpcStatus::kNotFound : IpcStatus::kFailed;
    if (NobodyHolds(fd)) {
        shm_unlink(posix.c_str());
        close(fd);
        return IpcStatus::kNotFound;
    }
    struct stat st{};
    if (errno != EWOULDBLOCK || FlockRetry(fd, LOCK_SH | LOCK_NB) != 0 || fstat(fd, &st) != 0) {
        close(fd);
        return IpcStatus::kFailed;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::byte* data = size == 0 ? nullptr : Map(fd, size, writable);
    if (data == nullptr) {
        close(fd);
        return IpcStatus::kMapFailed;
    }
    Adopt(fd, data, size, writable, std::move(posix));
    return IpcStatus::kOk;
}

void ObjectHandle::Close() {
    if (fd_ < 0) return;
    if (data_ != nullptr) munmap(data_, size_);
    if (opener_ == getpid()) {
        NamespaceLock lock(lockName_);
        // Without the lock we cannot tell whether an opener is on its way;
        // leaving the object stale is safe, the next create or open sweeps it.
        if (lock.held() && NobodyHolds(fd_)) shm_unlink(posixName_.c_str());
        close(fd_);
    } else {
        close(fd_);
    }
    Reset();
}

void ObjectHandle::Adopt(int fd, std::byte* data, std::size_t size, bool writable,
                         std::string posixName) {
    fd_ = fd;
    data_ = data;
    size_ = size;
    writable_ = writable;
    opener_ = getpid();
    posixName_ = std::move(posixName);
}

void ObjectHandle::Reset() {
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    writable_ = false;
    opener_ = 0;
    posixName_.clear();
    lockName_.clear();
}

void SweepStaleObjects() {
    const std::string name = NamespaceLockName();
    NamespaceLock lock(name);
    if (lock.held()) SweepLocked(name);
}

void RemoveNamespaceLock() {
    const std::string name = NamespaceLockName();
    NamespaceLock lock(name);
    if (lock.held()) shm_unlink(name.c_str());
}

}  // namespace platform
