#include "platform/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/descriptor_limit.h"
#include "platform/object_names.h"
#include "platform/os_calls.h"

namespace platform {

struct ObjectHandle::Mapped {
    std::string path;
    int fd = -1;
    std::byte* data = nullptr;
    std::size_t size = 0;
    bool writable = false;
    pid_t opener = 0;  // a child inherits the parent's objects but does not hold them
    dev_t dev = 0;
    ino_t ino = 0;
    int holders = 0;          // handles of this process; 0: kept, not held
    bool keepMemory = false;  // stays mapped until the process ends
};

// Every object this process maps: held ones and kept ones. Never destroyed,
// so handles in static storage can still be closed at exit.
class ObjectHandle::Registry {
public:
    static Registry& Of() {
        static Registry* registry = new Registry;
        return *registry;
    }

    std::mutex guard;
    // Kept objects move to the front when kept; the oldest are let go first.
    std::list<Mapped> objects;
};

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


// This process's id, asked of the system once per process: every open and
// close tells its own objects from those inherited through fork by it.
std::atomic<pid_t> g_self{0};

pid_t Self() {
    pid_t self = g_self.load(std::memory_order_relaxed);
    if (self == 0) {
        static const bool watched = [] { return pthread_atfork(nullptr, nullptr, [] { g_self.store(0); }) == 0; }();
        self = getpid();
        if (watched) g_self.store(self, std::memory_order_relaxed);
    }
    return self;
}

using Mapped = ObjectHandle::Mapped;
using Registry = ObjectHandle::Registry;

void Drop(Registry& registry, Mapped* object) {
    KeepErrno keep;
    if (object->data != nullptr && !object->keepMemory) munmap(object->data, object->size);
    close(object->fd);
    registry.objects.remove_if([object](const Mapped& m) { return &m == object; });
}

bool StillNamedAs(const Mapped& object) {
    struct stat named{};
    return stat(object.path.c_str(), &named) == 0 && named.st_dev == object.dev && named.st_ino == object.ino;
}

// The live object of this process under that path and access, or a kept one;
// objects inherited from a parent process are let go on the way.
Mapped* Find(Registry& registry, const std::string& path, bool writable) {
    const pid_t self = Self();
    Mapped* found = nullptr;
    for (auto it = registry.objects.begin(); it != registry.objects.end();) {
        Mapped& object = *it++;
        if (object.opener != self) {
            if (object.holders == 0) Drop(registry, &object);
        } else if (found == nullptr && object.writable == writable && object.path == path) {
            found = &object;
        }
    }
    return found;
}

enum class Revived { kLive, kAbsent, kUnknown };

// Takes a kept object back: live when others still hold it and the name
// still leads to it. A kept object that nobody holds is stale, and its name
// is removed as Attach would; otherwise it is let go and the caller looks
// the name up afresh.
Revived Revive(Registry& registry, Mapped* object) {
    Os& os = CurrentOs();
    if (os.Flock(object->fd, LOCK_EX | LOCK_NB) == 0) {
        const bool named = StillNamedAs(*object);
        if (named) os.Remove(object->path.c_str());
        Drop(registry, object);
        return named ? Revived::kAbsent : Revived::kUnknown;
    }
    if (errno == EWOULDBLOCK && os.Flock(object->fd, LOCK_SH | LOCK_NB) == 0 && StillNamedAs(*object)) {
        object->holders = 1;
        return Revived::kLive;
    }
    Drop(registry, object);
    return Revived::kUnknown;
}

// Keeps a descriptor and mapping that this process no longer holds, within
// the limit.
void Keep(Registry& registry, Mapped* object) {
    constexpr std::size_t kKeptLimit = 16;
    auto at = std::find_if(registry.objects.begin(), registry.objects.end(),
                           [object](const Mapped& m) { return &m == object; });
    registry.objects.splice(registry.objects.begin(), registry.objects, at);
    std::size_t kept = 0;
    for (auto it = registry.objects.begin(); it != registry.objects.end();) {
        Mapped& each = *it++;
        if (each.holders == 0 && ++kept > kKeptLimit) Drop(registry, &each);
    }
}

// Enters a held descriptor and its mapping, unless another thread entered
// the same object meanwhile: then that one is used and these are let go.
Mapped* Enter(Registry& registry, std::string path, int fd, std::byte* data, std::size_t size, bool writable) {
    if (Mapped* known = Find(registry, path, writable)) {
        if (known->holders > 0) {
            KeepErrno keep;
            munmap(data, size);
            close(fd);
            ++known->holders;
            return known;
        }
        Drop(registry, known);
    }
    struct stat held{};
    fstat(fd, &held);
    Mapped& object = registry.objects.emplace_back();
    object.path = std::move(path);
    object.fd = fd;
    object.data = data;
    object.size = size;
    object.writable = writable;
    object.opener = Self();
    object.dev = held.st_dev;
    object.ino = held.st_ino;
    object.holders = 1;
    return &object;
}

// Made complete as an unnamed file, then given its name; on kOk the held
// descriptor and mapping are in *fd and *memory.
IpcStatus CreateAt(const std::string& path, std::size_t size, IfLive ifLive, const ObjectHandle::Initialiser& init,
                   Descriptor* held, std::byte** memory) {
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
    Mapping made(fd.get(), size, true);
    if (made.get() == nullptr) return IpcStatus::kMapFailed;
    if (!init(std::span<std::byte>(made.get(), size), true)) return IpcStatus::kFailed;
    os.Reached(FaultPoint::kCreatePrepared);

    for (int tries = 0; tries < kPublishTries; ++tries) {
        if (os.Publish(fd.get(), path.c_str()) == 0) {
            os.Reached(FaultPoint::kCreatePublished);
            held->Reset(fd.release());
            *memory = made.release();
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
        held->Reset(live.release());
        *memory = reused.release();
        return IpcStatus::kOk;
    }
    return IpcStatus::kFailed;
}

}  // namespace

ObjectHandle::ObjectHandle(ObjectHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

ObjectHandle& ObjectHandle::operator=(ObjectHandle&& other) noexcept {
    if (this != &other) {
        Close();
        object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
}

std::byte* ObjectHandle::data() const { return object_ != nullptr ? object_->data : nullptr; }
std::size_t ObjectHandle::size() const { return object_ != nullptr ? object_->size : 0; }
bool ObjectHandle::writable() const { return object_ != nullptr && object_->writable; }

ObjectHandle ObjectHandle::Share() const {
    if (object_ == nullptr) return {};
    Registry& registry = Registry::Of();
    const std::lock_guard<std::mutex> hold(registry.guard);
    ++object_->holders;
    return ObjectHandle(object_);
}

IpcStatus ObjectHandle::Create(std::string_view name, std::size_t size, IfLive ifLive,
                               const Initialiser& init, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix || size == 0) return IpcStatus::kBadArgument;
    SweepOnce();
    std::string path = PathOf(*posix);
    Registry& registry = Registry::Of();
    // This process holds it already, or keeps it: no need to look the name up.
    ObjectHandle live = Known(registry, path, true);
    if (live.valid()) {
        if (ifLive == IfLive::kRefuse) {
            errno = EEXIST;
            return IpcStatus::kExists;
        }
        if (live.size() != size) return IpcStatus::kFailed;
        if (!init(std::span<std::byte>(live.data(), size), false)) return IpcStatus::kFailed;
        *out = std::move(live);
        return IpcStatus::kOk;
    }
    Descriptor fd;
    std::byte* memory = nullptr;
    const IpcStatus status = CreateAt(path, size, ifLive, init, &fd, &memory);
    if (status != IpcStatus::kOk) return status;
    ObjectHandle made;
    {
        const std::lock_guard<std::mutex> hold(registry.guard);
        made.object_ = Enter(registry, std::move(path), fd.release(), memory, size, true);
    }
    *out = std::move(made);
    return IpcStatus::kOk;
}

IpcStatus ObjectHandle::Open(std::string_view name, bool writable, ObjectHandle* out) {
    RaiseDescriptorLimit();
    auto posix = PosixObjectName(name);
    if (!posix) return IpcStatus::kBadArgument;
    std::string path = PathOf(*posix);
    Registry& registry = Registry::Of();
    bool absent = false;
    ObjectHandle opened = Known(registry, path, writable, &absent);
    if (absent) return IpcStatus::kNotFound;
    if (!opened.valid()) {
        Descriptor fd;
        const Found found = Attach(path, writable, &fd);
        // A stale object that this user may not remove is still absent.
        if (found == Found::kStaleKept) return IpcStatus::kNotFound;
        if (found != Found::kLive) return StatusOf(found);
        const std::size_t size = FileSize(fd.get());
        if (size == 0) return IpcStatus::kMapFailed;
        Mapping memory(fd.get(), size, writable);
        if (memory.get() == nullptr) return IpcStatus::kMapFailed;
        const std::lock_guard<std::mutex> hold(registry.guard);
        opened.object_ = Enter(registry, std::move(path), fd.release(), memory.release(), size, writable);
    }
    *out = std::move(opened);
    return IpcStatus::kOk;
}

ObjectHandle ObjectHandle::Known(Registry& registry, const std::string& path, bool writable, bool* absent) {
    const std::lock_guard<std::mutex> hold(registry.guard);
    Mapped* known = Find(registry, path, writable);
    if (known == nullptr) return {};
    if (known->holders > 0) {
        ++known->holders;
        return ObjectHandle(known);
    }
    switch (Revive(registry, known)) {
        case Revived::kLive:
            return ObjectHandle(known);
        case Revived::kAbsent:
            if (absent != nullptr) *absent = true;
            return {};
        default:
            return {};
    }
}

void ObjectHandle::Close() { Release(true); }

void ObjectHandle::CloseKeepingMemory() { Release(false); }

void ObjectHandle::Release(bool unmap) {
    if (object_ == nullptr) return;
    KeepErrno keep;
    Mapped* object = std::exchange(object_, nullptr);
    Registry& registry = Registry::Of();
    const std::lock_guard<std::mutex> hold(registry.guard);
    if (!unmap) object->keepMemory = true;
    if (--object->holders > 0) return;
    if (object->opener != Self()) {
        Drop(registry, object);
        return;
    }
    // The exclusive lock is granted only when no other handle is left; a
    // failed try drops our shared lock, which we give up anyway.
    Os& os = CurrentOs();
    if (os.Flock(object->fd, LOCK_EX | LOCK_NB) == 0) {
        os.Reached(FaultPoint::kCloseDeciding);
        RemoveHeldName(object->path, object->fd);
        Drop(registry, object);
        return;
    }
    Keep(registry, object);
}

std::size_t KeptObjectDescriptors() {
    Registry& registry = Registry::Of();
    const std::lock_guard<std::mutex> hold(registry.guard);
    const pid_t self = Self();
    return static_cast<std::size_t>(std::count_if(registry.objects.begin(), registry.objects.end(), [self](const Mapped& m) {
        return m.opener == self && m.holders == 0;
    }));
}

void SweepStaleObjects() { SweepNamespace(NamespaceFilePrefix()); }

}  // namespace platform
