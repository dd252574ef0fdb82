#include "api/api_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "node/attach.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"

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
        // zoinit refuses a second attach before it opens anything: the
        // attachment it found belongs to the session form and stays.
        const int code = LastCode();
        if (code != kErrAttached) zo_end();
        SetLastCode(code);
        return -1;
    }
    return 0;
}

bool NodeRunning() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    return ctrl != nullptr && KernelServes(*ctrl);
}

void ApiDetach() {
    zo_end();
    SetOpenIpc(-1);
}

namespace {

std::mutex g_processMutexGuard;
pid_t g_processMutexMaker = 0;  // a forked child's copy is its parent's

platform::NamedMutex& ProcessMutexObject() {
    static auto* mutex = new platform::NamedMutex;
    return *mutex;
}

// At exit the process's last hold goes, and with it the object: a probe or
// a refused login leaves nothing behind. A process that is killed leaves it
// for the next create of its name to sweep.
void CloseProcessMutexAtExit() {
    const std::lock_guard<std::mutex> hold(g_processMutexGuard);
    if (g_processMutexMaker == getpid()) ProcessMutexObject().Close();
}

// The process mutex, made at the first call that needs it and kept for the
// life of the process: every attach, login and logout takes it, and making
// and removing an object each time would cost more than the call. A child
// forked from a process makes its own, under its own process id.
platform::NamedMutex* ProcessMutex() {
    static const bool closedAtExit = std::atexit(CloseProcessMutexAtExit) == 0;
    (void)closedAtExit;
    platform::NamedMutex* mutex = &ProcessMutexObject();
    const std::lock_guard<std::mutex> hold(g_processMutexGuard);
    if (g_processMutexMaker != getpid()) {
        *mutex = platform::NamedMutex();
        g_processMutexMaker = getpid();
    }
    char name[64];
    std::snprintf(name, sizeof name, "ZOR_APP_%u_0", static_cast<unsigned>(getpid()));
    // A process mutex left by a process of the same id is stale and swept
    // by the create; a live one of a process that shares our id cannot be.
    for (int attempt = 0; attempt < kMutexAttempts && !mutex->valid(); ++attempt) {
        const platform::IpcStatus created = platform::NamedMutex::Create(name, mutex);
        if (created == platform::IpcStatus::kExists)
            platform::NamedMutex::Open(name, mutex);
        else if (created != platform::IpcStatus::kOk)
            break;
    }
    return mutex->valid() ? mutex : nullptr;
}

}  // namespace

AppMutexLock::AppMutexLock() : mutex_(ProcessMutex()) {
    held_ = mutex_ != nullptr && mutex_->Lock() == platform::IpcStatus::kOk;
}

AppMutexLock::~AppMutexLock() {
    if (held_) mutex_->Unlock();
}
