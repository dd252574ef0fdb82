/*
 * Loads the exit library into a caller's record and releases it again. The record is filled only
 * after all three entry points resolve, so a non-null dll means they are all usable.
 */
#include "node/exitlib.h"

#include <dlfcn.h>

#include "node/libload.h"
#include "node/log.h"

namespace {

// The cast takes its type from the record's field, so the name passed must match that field's
// signature.
template <class Fn>
bool Resolve(void* dll, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(dll, name));
    if (fn != nullptr) return true;
    ErrHere(kErrExit);
    WriteSysLog("In InitExitProc: get proc error, procname=%s", name);
    return false;
}

}  // namespace

int InitExitProc(ExitProc* exitProc) {
    if (exitProc == nullptr) {
        ErrHere(kErrExit);
        WriteSysLog("In InitExitProc: exitProc=NULL");
        return 0;
    }
    if (exitProc->dll != nullptr) return 1;
    void* dll = LoadNodeLibrary(kExitLibName);
    if (dll == nullptr) {
        ErrHere(kErrExit);
        WriteSysLog("In InitExitProc: get dll error, dllname=%s", kExitLibName);
        return 0;
    }
    // Filled locally so that a failed lookup leaves the caller's record untouched.
    ExitProc loaded;
    loaded.dll = dll;
    if (!Resolve(dll, "MsgExitProc", loaded.MsgExitProc) ||
        !Resolve(dll, "DataExitProc", loaded.DataExitProc) ||
        !Resolve(dll, "SecExitProc", loaded.SecExitProc)) {
        dlclose(dll);
        return 0;
    }
    *exitProc = loaded;
    return 1;
}

int FreeExitProc(ExitProc* exitProc) {
    if (exitProc == nullptr) return 0;
    // Kept aside because the reset below wipes the handle; a second call then finds null and
    // closes nothing.
    void* dll = exitProc->dll;
    *exitProc = ExitProc{};
    if (dll != nullptr) dlclose(dll);
    return 1;
}
