#include "platform/named_mutex.h"

#include <cerrno>
#include <utility>

namespace platform {
namespace {

bool InitMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

}  // namespace

IpcStatus NamedMutex::Create(std::string_view name, NamedMutex* out) {
    return ObjectHandle::Create(
        name, sizeof(MutexRecord), IfLive::kRefuse,
        [](std::span<std::byte> memory, bool) {
            auto* record = reinterpret_cast<MutexRecord*>(memory.data());
            if (!InitMutex(&record->mutex)) return false;
            record->magic = kMutexMagic;
            return true;
        },
        &out->object_);
}

IpcStatus NamedMutex::Open(std::string_view name, NamedMutex* out) {
    NamedMutex opened;
    IpcStatus status = ObjectHandle::Open(name, true, &opened.object_);
    if (status != IpcStatus::kOk) return status;
    if (opened.object_.size() != sizeof(MutexRecord) || opened.record()->magic != kMutexMagic) {
        return IpcStatus::kFailed;
    }
    *out = std::move(opened);
    return IpcStatus::kOk;
}

IpcStatus NamedMutex::Lock() {
    if (!valid()) return IpcStatus::kFailed;
    int rc = pthread_mutex_lock(&record()->mutex);
    if (rc == EOWNERDEAD) {
        // The dead owner's data may be half changed; the callers' tables are
        // checked on use, and the node keeps running as on Windows, where an
        // abandoned mutex is simply acquired.
        rc = pthread_mutex_consistent(&record()->mutex);
    }
    return rc == 0 ? IpcStatus::kOk : IpcStatus::kFailed;
}

IpcStatus NamedMutex::Unlock() {
    if (!valid()) return IpcStatus::kFailed;
    return pthread_mutex_unlock(&record()->mutex) == 0 ? IpcStatus::kOk : IpcStatus::kFailed;
}

}  // namespace platform
