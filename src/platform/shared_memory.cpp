#include "platform/shared_memory.h"

namespace platform {

IpcStatus SharedMemory::Create(std::string_view name, std::size_t size, SharedMemory* out) {
    // A segment is raw memory; the new file is zero-filled already.
    return ObjectHandle::Create(name, size, IfLive::kRefuse,
                                [](std::span<std::byte>, bool) { return true; }, &out->object_);
}

IpcStatus SharedMemory::Open(std::string_view name, ShmAccess access, SharedMemory* out) {
    return ObjectHandle::Open(name, access == ShmAccess::kReadWrite, &out->object_);
}

}  // namespace platform
