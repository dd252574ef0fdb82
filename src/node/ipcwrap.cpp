/*
 * Thin wrappers that forward to the runtime library's T_ calls and turn their negative result
 * codes into a last-error number plus a plain failure value. Calls returning an int go through
 * Checked; the two returning an address test it with ShmResultCode instead. Successful calls leave
 * LastCode as it was.
 */
#include "node/ipcwrap.h"

#include "node/env.h"
#include "public/ipc.h"

namespace {

int Checked(int result) {
    if (result >= 0) return result;
    SetLastCode(MapIpcErr(result));
    return -1;
}

}  // namespace

int MapIpcErr(int code) {
    switch (code) {
        case kIpcSecDesc:
        case kIpcSecDacl: return -1;
        case kIpcCreateFailed: return 1101;
        case kIpcOpenFailed: return 1103;
        case kIpcExists: return 1102;
        case kIpcLockFailed: return 1104;
        case kIpcMapFailed: return 1105;
        case kIpcTableFull: return 2;
        // Callers must judge failure by the return value, since a failed call can also record 0.
        default: return 0;
    }
}

int Zor_IPCInit() { return Checked(T_IPCInit_6()); }

int Zor_SemOpen(const char* keyPath, char idChar, int members) {
    return Checked(T_SemOpen_6(keyPath, idChar, members));
}

int Zor_SemClose(int set) { return Checked(T_SemClose_6(set)); }

int Zor_SemP(int set, int member) { return Checked(T_SemP_6(set, member)); }

int Zor_SemV(int set, int member) { return Checked(T_SemV_6(set, member)); }

void* Zor_ShmOpen(const char* keyPath, char idChar, int access) {
    void* address = T_ShmOpen_6(keyPath, idChar, 0, access);
    // The returned pointer can stand for a result code, so it is decoded before anyone may
    // dereference it. A null address fails even when its code is not negative.
    if (const int code = ShmResultCode(address); code < 0 || address == nullptr) {
        SetLastCode(MapIpcErr(code));
        return nullptr;
    }
    return address;
}

int Zor_ShmClose(void* address) { return Checked(T_ShmClose_6(address)); }

void* Zor_ShmCreat(const char* keyPath, char idChar, std::size_t size) {
    void* address = T_ShmCreat_6(keyPath, idChar, size);
    if (const int code = ShmResultCode(address); code < 0 || address == nullptr) {
        SetLastCode(MapIpcErr(code));
        return nullptr;
    }
    return address;
}

int Zor_SemCreat(const char* keyPath, char idChar, int members) {
    return Checked(T_SemCreat_6(keyPath, idChar, members));
}
