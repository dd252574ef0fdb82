// zor_checkIPC: a node may only be created while none of its objects lives.
#include "node/bqs.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/ipcwrap.h"
#include "node/layout.h"
#include "node/log.h"
#include "public/ipc.h"
#include "zor/zor_creat.h"

namespace {

bool SegmentLives(const char* key, char id) {
    void* address = Zor_ShmOpen(key, id, kShmReadOnly);
    if (address == nullptr) return false;
    Zor_ShmClose(address);
    return true;
}

bool BqsLives(const char* key) {
    if (T_OpenBqs(key, kBqsKey) != 0) return false;
    T_CloseBqs();
    return true;
}

bool SemLives(const char* key) {
    const int set = Zor_SemOpen(key, kSemId, kSemMembers);
    if (set < 0) return false;
    Zor_SemClose(set);
    return true;
}

}  // namespace

int zor_checkIPC() {
    const char* key = Env().IpcKeyPath.c_str();
    Zor_IPCInit();
    // The three buffer queues live in the buffer-queue system's control
    // segment: without it none of them can exist.
    const bool alive = BqsLives(key) || SegmentLives(key, kKrnlShmId) || SegmentLives(key, kApiShmId) ||
                       SegmentLives(key, kMsgShmId) || SemLives(key);
    if (alive) {
        ErrHere(kErrObjectExists);
        WriteSysLog("zor_checkIPC error!");
        return -1;
    }
    LogHere('I', 0);
    WriteSysLog("zor_checkIPC OK!");
    return 0;
}
