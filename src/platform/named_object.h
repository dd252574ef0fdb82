// A handle on a named object: the building block of segments, mutexes and
// events.
//
// Lifetime follows Windows: an object exists while any process holds a
// handle and vanishes with the last one, also when its holders are killed.
// Every handle keeps a descriptor of the object's file with a shared flock on
// it, and a file nobody has locked is stale (its holders died).
//
// No lock wider than one object is taken, so users who cannot reach each
// other's objects never get in each other's way, and a stopped process holds
// up at most the object it was closing. The rules that make this safe:
//  - a new object is made as an unnamed file, locked, sized, reserved and
//    filled, and only then given its name (a link that never replaces), so
//    nobody sees it half made and a creator killed midway leaves nothing;
//  - a name is removed only by a process holding the file's exclusive lock
//    that has checked the name still leads to that file: the last closer, or
//    whoever finds the object stale;
//  - an opener takes its shared lock and then checks that the name still
//    leads to the file, else it tries again. Exclusive locks are held only
//    for an instant; an opener that finds one waits a bounded time (kBusy).
// Create and open remove a stale object of their name; the first create of
// a process in a namespace sweeps every stale object of it, whatever its name.
//
// A handle inherited through fork is released by the child without unlinking
// anything: the descriptor is shared with the parent, whose handle it is.
//
// A process holds each object once: handles of one object in one process
// (same name, same access) share one descriptor, one lock and one mapping,
// counted inside the process. When the process lets go of its last handle
// and others still hold the object, the descriptor and mapping are kept
// without a lock (a few, the most recently used): the object then counts as
// not held by this process, and opening it again takes the lock back and
// checks the name still leads to it, without a new open or mapping.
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
    // Fills the object's memory. fresh tells a new (zero-filled, not yet
    // visible) object from a reused live one. Returning false fails the
    // create with kFailed.
    using Initialiser = std::function<bool(std::span<std::byte> memory, bool fresh)>;

    ObjectHandle() = default;
    ObjectHandle(ObjectHandle&& other) noexcept;
    ObjectHandle& operator=(ObjectHandle&& other) noexcept;
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;
    ~ObjectHandle() { Close(); }

    // Creates the object with size bytes, zero-filled, its memory reserved,
    // mapped read-write, mode 0660. kBadArgument for a name that does not map
    // or a size of 0; kExists for a live object under kRefuse; kMapFailed
    // when the mapping fails; kBusy; kFailed otherwise (errno ENOSPC when the
    // memory cannot be reserved; also when a reused object's size differs).
    // On failure *out is untouched and nothing is left behind.
    static IpcStatus Create(std::string_view name, std::size_t size, IfLive ifLive,
                            const Initialiser& init, ObjectHandle* out);

    // Opens a live object and maps all of it, read-write or read-only
    // (PROT_READ: a write through it faults). kBadArgument for a name that
    // does not map; kNotFound when absent or stale; kMapFailed when it cannot
    // be mapped; kBusy; kFailed otherwise (no access, say).
    static IpcStatus Open(std::string_view name, bool writable, ObjectHandle* out);

    // Unmaps and releases the handle; the last holder removes the object.
    // Closing a closed handle does nothing. errno is kept.
    void Close();

    // Releases the handle but leaves the memory mapped until the process
    // ends: for a mutex that another thread of this process still holds,
    // whose robust-list entry must stay readable.
    void CloseKeepingMemory();

    // Another handle of the same object (for the members of a set mapped
    // whole); an invalid handle gives an invalid one.
    ObjectHandle Share() const;

    bool valid() const { return object_ != nullptr; }
    std::byte* data() const;
    std::size_t size() const;
    bool writable() const;

    struct Mapped;
    class Registry;

private:
    explicit ObjectHandle(Mapped* object) : object_(object) {}
    // The object when this process holds or keeps it: a new handle, or an
    // invalid one (*absent set when a kept object turned out stale).
    static ObjectHandle Known(Registry& registry, const std::string& path, bool writable, bool* absent = nullptr);
    void Release(bool unmap);

    Mapped* object_ = nullptr;
};

// Descriptors this process keeps for objects it no longer holds (see above).
std::size_t KeptObjectDescriptors();

// Removes every object of the current namespace that no process holds any
// more. Create does this once per process and namespace; a program that
// ended others (which could not let go of their objects) calls it.
void SweepStaleObjects();

}  // namespace platform
