#include "api/api_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"

namespace {

std::atomic<int> g_openIpc{-1};

constexpr int kMutexAttempts = 5;

}  // namespace

int OpenIpc() { return g_openIpc.load(); }

void SetOpenIpc(int value) { g_openIpc.store(value); }

void SetProcessKind(int kind) { SetLogPrgId(kind); }

int ApiAttach() {
    // The first attach reads the environment, and with it picks the trace
    // file by the program id. A program type is an application's number,
    // not a kernel-side program's id: it must not select that program's trace.
    const int kind = LogPrgId();
    if (kind >= 0) SetLogPrgId(kPrgCliBroker);
    const int result = zoinit(kAttachApi);
    SetLogPrgId(kind);
    if (result != 0) {
        const int code = LastCode();
        zo_end();
        SetLastCode(code);
        return -1;
    }
    return 0;
}

void ApiDetach() {
    zo_end();
    SetOpenIpc(-1);
}

AppMutexLock::AppMutexLock() {
    char name[64];
    std::snprintf(name, sizeof name, "ZOR_APP_%u_0", static_cast<unsigned>(getpid()));
    // Another thread may close the last handle between a refused create and
    // the open; then the create is tried again.
    for (int attempt = 0; attempt < kMutexAttempts && !mutex_.valid(); ++attempt) {
        const platform::IpcStatus created = platform::NamedMutex::Create(name, &mutex_);
        if (created == platform::IpcStatus::kExists)
            platform::NamedMutex::Open(name, &mutex_);
        else if (created != platform::IpcStatus::kOk)
            break;
    }
    held_ = mutex_.valid() && mutex_.Lock() == platform::IpcStatus::kOk;
}

AppMutexLock::~AppMutexLock() {
    if (held_) mutex_.Unlock();
    mutex_.Close();
}
