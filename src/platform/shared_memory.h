// Named shared-memory segments.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/ipc_status.h"
#include "platform/named_object.h"

namespace platform {

enum class ShmAccess { kReadWrite, kReadOnly };

class SharedMemory {
public:
    // Creates a zero-filled segment of size bytes mapped read-write.
    // kBadArgument for a name that does not map or a size of 0; kExists when
    // a live segment of that name exists; kMapFailed, kFailed.
    static IpcStatus Create(std::string_view name, std::size_t size, SharedMemory* out);

    // Opens a live segment and maps all of it. Read-only maps PROT_READ: a
    // write through the mapping faults. kNotFound when absent; kMapFailed,
    // kFailed (no access), kBadArgument.
    static IpcStatus Open(std::string_view name, ShmAccess access, SharedMemory* out);

    void Close() { object_.Close(); }
    bool valid() const { return object_.valid(); }
    void* data() const { return object_.data(); }
    std::size_t size() const { return object_.size(); }
    bool writable() const { return object_.writable(); }

private:
    ObjectHandle object_;
};

}  // namespace platform
