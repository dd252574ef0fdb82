// A handle on a named object: the building block of segments, mutexes and
// events.
//
// Lifetime follows Windows: an object exists while any process holds a
// handle and vanishes with the last one, also when its holders are killed.
// Every handle keeps a descriptor of the object's file with a shared flock on
// it. Closing tries to turn that into an exclusive lock; when that succeeds
// nobody else holds the object and the closer unlinks it. An object that
// nobody holds (its holders died) is stale: create sweeps it away and makes a
// new one, open reports it absent, and the first create of a process in a
// namespace sweeps all of them (SweepStaleObjects). Create, open and close
// take the namespace's lock object, so they never interleave on one name; a
// killed process drops that lock with its descriptors.
//
// A handle inherited through fork is released by the child without unlinking
// anything: the descriptor is shared with the parent, whose handle it is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ipc_status.h"

namespace platform {

// What a create does when a live object of the name exists.
enum class IfLive {
    kRefuse,  // kExists
    kReuse,   // open it and run the initialiser with fresh == false
};

class ObjectHandle {
public:
    // Fills the object's memory while the namespace is locked, so that no
    // opener sees it half made. fresh tells a new (zero-filled) object from a
    // reused live one. Returning false fails the create with kFailed.
    using Initialiser = std::function<bool(std::span<std::byte> memory, bool fresh)>;

    ObjectHandle() = default;
    ObjectHandle(ObjectHandle&& other) noexcept;
    ObjectHandle& operator=(ObjectHandle&& other) noexcept;
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;
    ~ObjectHandle() { Close(); }

    // Creates the object with size bytes, zero-filled, mapped read-write,
    // mode 0660. kBadArgument for a name that does not map or a size of 0;
    // kExists for a live object under kRefuse; kMapFailed when the mapping
    // fails; kFailed otherwise (also when a reused object's size differs).
    // On failure *out is untouched and nothing is left behind.
    static IpcStatus Create(std::string_view name, std::size_t size, IfLive ifLive,
                            const Initialiser& init, ObjectHandle* out);

    // Opens a live object and maps all of it, read-write or read-only
    // (PROT_READ: a write through it faults). kBadArgument for a name that
    // does not map; kNotFound when absent or stale; kMapFailed when it cannot
    // be mapped; kFailed otherwise (no access, say).
    static IpcStatus Open(std::string_view name, bool writable, ObjectHandle* out);

    // Unmaps and releases the handle; the last holder removes the object.
    // Closing a closed handle does nothing.
    void Close();

    bool valid() const { return fd_ >= 0; }
    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool writable() const { return writable_; }

private:
    // The steps done under the namespace lock, on a closed handle.
    IpcStatus CreateLocked(std::string posix, std::size_t size, IfLive ifLive, const Initialiser& init);
    IpcStatus OpenLocked(std::string posix, bool writable);
    void Adopt(int fd, std::byte* data, std::size_t size, bool writable, std::string posixName);
    void Reset();

    int fd_ = -1;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    bool writable_ = false;
    pid_t opener_ = 0;
    std::string posixName_;
    std::string lockName_;
};

// Removes every object of the current namespace that no process holds any
// more. Create does this once per process and namespace; a test or tool that
// tears down a namespace calls it before RemoveNamespaceLock.
void SweepStaleObjects();

// Removes the current namespace's lock object. For a test or a tool that
// tears down a private namespace once nothing uses it any more; a process
// that races it simply makes a new lock object.
void RemoveNamespaceLock();

}  // namespace platform
