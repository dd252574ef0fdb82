// Attach, login and logout: zor_conn, zor_connEx, zor_disconn, zor_login and
// zor_logout. All five run under the process mutex, so Open_IPC and the
// attachment change one call at a time.
#include <unistd.h>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/content.h"
#include "api/pubsub.h"
#include "api/registration.h"
#include "node/log.h"

namespace {

constexpr int kConnExTraceLevel = 4;

void ClearLogin(ZOR_ID* id) {
    *id = ZOR_ID{};
    id->rgsLoc = -1;
}

// Attaches the process (Open_IPC 0); failText is logged with 29.
int AttachProcess(ZOR_ID* id, const char* failText) {
    if (ApiAttach() != 0) return ApiFail(id, kZorErrAttach, "%s", failText);
    SetOpenIpc(0);
    return 0;
}

}  // namespace

extern "C" int zor_conn(ZOR_ID* id) {
    if (id == nullptr) return -1;
    id->prgType = -1;
    SetProcessKind(kPrgCliBroker);
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    return OpenIpc() < 0 ? AttachProcess(id, "zor_conn: zo_init fail!") : 0;
}

extern "C" int zor_connEx(ZOR_ID* id) {
    if (id == nullptr) return -1;
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    SetDbgMode(kDbgAll);
    SetDbgLevel(kConnExTraceLevel);
    SetProcessKind(kPrgApplication);
    if (OpenIpc() >= 0) return ApiFail(id, kZorErrAttached, "zor_conn: already conn");
    return AttachProcess(id, "zor_connEx: zo_init fail!");
}

extern "C" int zor_disconn(ZOR_ID* id) {
    if (id == nullptr) return -1;
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    if (OpenIpc() < 0) return 0;
    if (OpenIpc() > 0) return ApiErr(id, kZorErrRegistered);
    ApiDetach();
    return 0;
}

extern "C" int zor_login(ZOR_ID* id, int PrgType, int threadFlag) {
    if (id == nullptr) return -1;
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    // Zeroing a live login would lose its row and its buffers.
    if (LoginIsLive(id))
        return ApiFail(id, kZorErrRegistered, "zor_login: already login, loc=%d", id->rgsLoc);

    ClearLogin(id);
    SetProcessKind(PrgType);
    id->prgType = PrgType;
    if (threadFlag != 0 && threadFlag != 1) return ApiErr(id, kZorErrArg);
    if (OpenIpc() < 0 && AttachProcess(id, "zor_login: zo_init fail!") != 0) return -1;
    ApiTrace({4}, "zor_login: PrgType=%d", PrgType);
    if (!NodeRunning()) {
        // Objects left by a killed kernel take a login that no one serves.
        ApiFail(id, kZorErrAttach, "zor_login: zor is not running");
        if (OpenIpc() == 0) ApiDetach();
        return -1;
    }
    id->prgPid = static_cast<uint32_t>(getpid());
    id->threadId = threadFlag == 1 ? CurrentThreadId() : 0;

    int result = -1;
    if (DoCheckIn(id) >= 0) {
        SetOpenIpc(OpenIpc() + 1);
        result = 0;
    }
    // A failed first login leaves the process as unattached as it found no
    // login: detached, also after an explicit zor_conn.
    if (OpenIpc() == 0) ApiDetach();
    return result;
}

extern "C" int zor_logout(ZOR_ID* id) {
    if (id == nullptr) return -1;
    ApiTrace({4}, "zor_logout: Open_IPC=%d\n", OpenIpc());
    AppMutexLock lock;
    if (!lock.held()) return ApiErr(id, kZorErrProcessMutex);
    if (OpenIpc() < 0) return ApiFail(id, kZorErrNotAttached, "zor_logout: not conn");
    if (CheckRgsLoc(id) != 0) return ApiFail(id, kZorErrNotLogin, "zor_logout: not login");
    if (EndSubscription(id) != 0) return -1;
    if (id->transFlag == 1 && zor_rollback(id) != 0) return -1;
    if (DoCheckOut(id) != 0) return -1;
    FreeLoginBlocks(id);
    SetOpenIpc(OpenIpc() - 1);
    if (OpenIpc() == 0) ApiDetach();
    ClearLogin(id);
    ApiTrace({4}, "zor_logout: success");
    return 0;
}
