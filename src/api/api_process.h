// The process-wide state of the client API: the attachment word Open_IPC,
// the process mutex that serialises attach, detach, login and logout, and
// the attach and detach steps themselves.
#pragma once

#include "platform/named_mutex.h"

// Open_IPC: -1 while the process is not attached, 0 while attached without
// a login, n while attached with n logins. Changed only under the process
// mutex.
int OpenIpc();
void SetOpenIpc(int value);
inline bool ApiAttached() { return OpenIpc() >= 0; }

// The program kind written into the process's log-line headers.
void SetProcessKind(int kind);

// zoinit in the API's mode (kernel and message segments read-only); on
// failure whatever was opened is closed again. 0 or -1 (LastCode tells).
// Does not touch Open_IPC. Refused because the process is attached already
// (by the session form), it leaves that attachment as it is.
int ApiAttach();
// zo_end, Open_IPC -1.
void ApiDetach();

// Whether the node of the attachment runs: the kernel's run flag is set and
// its process lives (a killed kernel leaves the flag set). False when the
// process is not attached.
bool NodeRunning();

// The process mutex "ZOR_APP_<pid>_0", held for the life of the object.
// The mutex itself is kept by the process between calls.
class AppMutexLock {
public:
    AppMutexLock();
    ~AppMutexLock();
    AppMutexLock(const AppMutexLock&) = delete;
    AppMutexLock& operator=(const AppMutexLock&) = delete;
    // False when the mutex could not be created or taken (error 28).
    bool held() const { return held_; }

private:
    platform::NamedMutex* mutex_;
    bool held_ = false;
};
