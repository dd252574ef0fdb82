#include "platform/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/descriptor_limit.h"
#include "platform/object_names.h"
#include "platform/os_calls.h"

namespace platform {
namespace {

constexpr mode_t kObjectMode = 0660;
// Where glibc keeps POSIX shared memory; shm_open names are files here.
constexpr std::string_view kShmDirectory = "/dev/shm";
// A name can be swept and taken again between a failed publish and the
// look at what holds it; past a few rounds something else is wrong.
constexpr int kPublishTries = 16;
// Exclusive locks are held for an instant (a closer or sweeper deciding);
// longer means that process was stopped there.
constexpr auto kBusyLimit = std::chrono::seconds(2);
constexpr auto kBusyPause = std::chrono::milliseconds(2);

// Keeps errno across clean-up calls, so a failure reports its own cause.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

private:
    int saved_;
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            KeepErrno keep;
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

class Mapping {
public:
    Mapping(int fd, std::size_t size, bool writable) : size_(size) {
        void* at = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        data_ = at == MAP_FAILED ? nullptr : static_cast<std::byte*>(at);
    }
    ~Mapping() {
        if (data_ != nullptr) {
            KeepErrno keep;
            munmap(data_, size_);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::byte* get() const { return data_; }
    std::byte* release() { return std::exchange(data_, nullptr); }

private:
    std::byte* data_ = nullptr;
    std::size_t size_;
};

std::string PathOf(const std::string& posixName) { return std::string(kShmDirectory) + posixName; }

// True while path still names the file open as fd.
bool StillNamed(const std::string& path, int fd) {
    struct stat named{}, held{};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

// Removes the name of a file that fd holds exclusively: nobody else holds
// it, and while we hold the lock nobody else may remove the name.
bool RemoveHeldName(const std::string& path, int fd) {
    return StillNamed(path, fd) && CurrentOs().Remove(path.c_str()) == 0;
}

enum class Found { kLive, kAbsent, kStaleKept, kBusy, kFailed };

// Looks at the object of that name and holds it when it is live: kLive with
// the descriptor (shared lock taken, still named) in *held. A stale object
// is removed (kAbsent), or kept when this user may not remove it.
Found Attach(const std::string& path, bool writable, Descriptor* held) {
    Os& os = CurrentOs();
    const auto limit = std::chrono::steady_clock::now() + kBusyLimit;
    for (;;) {
        Descriptor fd(os.Open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0));
        if (fd.get() < 0) return errno == ENOENT ? Found::kAbsent : Found::kFailed;
        // An exclusive lock granted means no holder: the object is stale.
        if (os.Flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            if (!StillNamed(path, fd.get())) continue;
            if (os.Remove(path.c_str()) == 0) return Found::kAbsent;
            return errno == ENOENT ? Found::kAbsent : Found::kStaleKept;
        }
        if (errno == EWOULDBLOCK) {
            if (os.Flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
                // The last holder may have removed it between our two looks.
                if (StillNamed(path, fd.get())) {
                    held->Reset(fd.release());
                    return Found::kLive;
                }
                continue;
            }
            if (errno == EWOULDBLOCK) {
                // Someone is closing or sweeping it right now.
                if (std::chrono::steady_clock::now() >= limit) return Found::kBusy;
                std::this_thread::sleep_for(kBusyPause);
                continue;
            }
        }
        return Found::kFailed;
    }
}

IpcStatus StatusOf(Found found) {
    switch (found) {
        case Found::kAbsent:
            return IpcStatus::kNotFound;
        case Found::kBusy:
            errno = EWOULDBLOCK;
            return IpcStatus::kBusy;
        case Found::kStaleKept:
            errno = EPERM;
            return IpcStatus::kFailed;
        default:
            return IpcStatus::kFailed;
    }
}

std::size_t FileSize(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Removes every object of the namespace that nobody holds. Only names behind
// the namespace's prefix are looked at, so other namespaces and other
// software's segments are left alone; files this user may not open or remove
// are skipped.
void SweepNamespace(const std::string& filePrefix) {
    DIR* dir = opendir(std::string(kShmDirectory).c_str());
    if (dir == nullptr) return;
    Os& os = CurrentOs();
    while (const dirent* entry = readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file.substr(0, filePrefix.size()) != filePrefix) continue;
        const std::string path = PathOf("/" + std::string(file));
        Descriptor fd(os.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
        if (fd.get() < 0) continue;
        if (os.Flock(fd.get(), LOCK_EX | LOCK_NB) == 0) RemoveHeldName(path, fd.get());
    }
    closedir(dir);
}

// A process sweeps a namespace at its first create there. Objects whose
// last holders died unnoticed (killed, or ended with a handle still open)
// would otherwise stay until someone reuses the name, and some names, those
// with a process id, are never used again.
void SweepOnce() {
    static std::mutex guard;
    static std::set<std::string> swept;
    const std::string prefix = NamespaceFilePrefix();
    std::lock_guard<std::mutex> hold(guard);
    if (swept.insert(prefix).second) SweepNamespace(prefix);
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
        path_ = std::move(other.path_);
        other.Reset();
    }
    return *this;
}

IpcStatus ObjectHandle::Create(std::string_view name, std::size_t size, IfLive ifLive,
                               const Initialiser& init, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix || size == 0) return IpcStatus::kBadArgument;
    SweepOnce();
    ObjectHandle made;
    const IpcStatus status = made.CreateAt(PathOf(*posix), size, ifLive, init);
    if (status == IpcStatus::kOk) *out = std::move(made);
    return status;
}

IpcStatus ObjectHandle::CreateAt(std::string path, std::size_t size, IfLive ifLive,
                                 const Initialiser& init) {
    Os& os = CurrentOs();
    // The new object, made complete before anyone can see it.
    Descriptor fd(os.Open(std::string(kShmDirectory).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kObjectMode));
    if (fd.get() < 0) return IpcStatus::kFailed;
    // The mode must not depend on the caller's umask, and the umask is
    // never changed.
    if (fchmod(fd.get(), kObjectMode) != 0 || os.Flock(fd.get(), LOCK_SH | LOCK_NB) != 0 ||
        os.Reserve(fd.get(), static_cast<off_t>(size)) != 0) {
        return IpcStatus::kFailed;
    }
    Mapping memory(fd.get(), size, true);
    if (memory.get() == nullptr) return IpcStatus::kMapFailed;
    if (!init(std::span<std::byte>(memory.get(), size), true)) return IpcStatus::kFailed;
    os.Reached(FaultPoint::kCreatePrepared);

    for (int tries = 0; tries < kPublishTries; ++tries) {
        if (os.Publish(fd.get(), path.c_str()) == 0) {
            os.Reached(FaultPoint::kCreatePublished);
            Adopt(fd.release(), memory.release(), size, true, std::move(path));
            return IpcStatus::kOk;
        }
        if (errno != EEXIST) return IpcStatus::kFailed;
        Descriptor live;
        const Found found = Attach(path, true, &live);
        if (found == Found::kAbsent) continue;
        if (found != Found::kLive) return StatusOf(found);
        if (ifLive == IfLive::kRefuse) {
            errno = EEXIST;
            return IpcStatus::kExists;
        }
        if (FileSize(live.get()) != size) return IpcStatus::kFailed;
        Mapping reused(live.get(), size, true);
        if (reused.get() == nullptr) return IpcStatus::kMapFailed;
        if (!init(std::span<std::byte>(reused.get(), size), false)) return IpcStatus::kFailed;
        Adopt(live.release(), reused.release(), size, true, std::move(path));
        return IpcStatus::kOk;
    }
    return IpcStatus::kFailed;
}

IpcStatus ObjectHandle::Open(std::string_view name, bool writable, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix) return IpcStatus::kBadArgument;
    std::string path = PathOf(*posix);
    Descriptor fd;
    const Found found = Attach(path, writable, &fd);
    // A stale object that this user may not remove is still absent.
    if (found == Found::kStaleKept) return IpcStatus::kNotFound;
    if (found != Found::kLive) return StatusOf(found);
    const std::size_t size = FileSize(fd.get());
    if (size == 0) return IpcStatus::kMapFailed;
    Mapping memory(fd.get(), size, writable);
    if (memory.get() == nullptr) return IpcStatus::kMapFailed;
    ObjectHandle opened;
    opened.Adopt(fd.release(), memory.release(), size, writable, std::move(path));
    *out = std::move(opened);
    return IpcStatus::kOk;
}

void ObjectHandle::Close() { Release(true); }

void ObjectHandle::CloseKeepingMemory() { Release(false); }

void ObjectHandle::Release(bool unmap) {
    if (fd_ < 0) return;
    KeepErrno keep;
    if (unmap && data_ != nullptr) munmap(data_, size_);
    if (opener_ == getpid()) {
        // The exclusive lock is granted only when no other handle is left;
        // a failed try drops our shared lock, which we give up anyway.
        Os& os = CurrentOs();
        if (os.Flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            os.Reached(FaultPoint::kCloseDeciding);
            RemoveHeldName(path_, fd_);
        }
    }
    close(fd_);
    Reset();
}

void ObjectHandle::Adopt(int fd, std::byte* data, std::size_t size, bool writable, std::string path) {
    fd_ = fd;
    data_ = data;
    size_ = size;
    writable_ = writable;
    opener_ = getpid();
    path_ = std::move(path);
}

void ObjectHandle::Reset() {
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    writable_ = false;
    opener_ = 0;
    path_.clear();
}

void SweepStaleObjects() { SweepNamespace(NamespaceFilePrefix()); }

}  // namespace platform
