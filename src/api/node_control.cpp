// zor_chksys and zor_setSip: calls that attach for their own use when the
// process is not attached, and leave an existing attachment as it is.
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "kernel/records/lines_records.h"
#include "node/env.h"
#include "node/ipcwrap.h"
#include "node/layout.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "public/ipc.h"

namespace {

constexpr int kChkSysKind = -100;

// Attached for the life of the object: by the process already, or here.
class OwnAttachment {
public:
    OwnAttachment() : ok_(ApiAttached()) {
        if (ok_) return;
        ok_ = ApiAttach() == 0;
        ownsIt_ = ok_;
        if (ok_) SetOpenIpc(0);
    }
    ~OwnAttachment() {
        if (ownsIt_) ApiDetach();
    }
    OwnAttachment(const OwnAttachment&) = delete;
    OwnAttachment& operator=(const OwnAttachment&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool ownsIt_ = false;
};

// The kernel segment mapped writable for the life of the object (the
// process's own attachment maps it read-only).
class WritableKrnlShm {
public:
    WritableKrnlShm() : address_(Zor_ShmOpen(Env().IpcKeyPath.c_str(), kKrnlShmId, kShmReadWrite)) {}
    ~WritableKrnlShm() {
        if (address_ != nullptr) Zor_ShmClose(address_);
    }
    WritableKrnlShm(const WritableKrnlShm&) = delete;
    WritableKrnlShm& operator=(const WritableKrnlShm&) = delete;
    std::byte* address() const { return static_cast<std::byte*>(address_); }

private:
    void* address_;
};

}  // namespace

extern "C" int zor_chksys() {
    SetProcessKind(kChkSysKind);
    AppMutexLock lock;
    if (!lock.held()) return -2;
    const OwnAttachment attached;
    if (!attached.ok()) return -2;
    return NodeRunning() ? 0 : -1;
}

extern "C" int zor_setSip(ZOR_ID* id) {
    if (id == nullptr) return -1;
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    const OwnAttachment attached;
    if (!attached.ok()) return ApiFail(id, kZorErrAttach, "zor_setSip: zo_init fail!");
    const WritableKrnlShm segment;
    KrnlShmLayout layout;
    if (segment.address() == nullptr ||
        !LayOutKrnlShm(*reinterpret_cast<const KrnlShmHead*>(segment.address()), &layout))
        return ApiFail(id, kZorErrAttach, "zor_setSip: zo_init fail!");
    const int lines = reinterpret_cast<const KrnlShmHead*>(segment.address())->LineNum;
    auto* rows = reinterpret_cast<SIP*>(segment.address() + layout[KrnlTable::SIP]);
    // A line stopped for good is offered to the kernel again.
    for (int k = 0; k < lines; ++k) {
        if (rows[k].FailFlag != 1 || rows[k].stats != SIP_STOPPED) continue;
        rows[k].FailFlag = 0;
        rows[k].stats = SIP_INITIAL;
    }
    return 0;
}
