#include "api/compress.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "node/env.h"
#include "node/filenames.h"
#include "node/libload.h"
#include "node/log.h"

namespace {

template <class Fn>
bool Resolve(void* dll, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(dll, name));
    if (fn != nullptr) return true;
    ErrHere(kZorErrLibrary);
    WriteSysLog("In InitCompressProc: get proc error, procname=%s", name);
    return false;
}

// The library, loaded at the first call that needs it and kept for the
// process's life: loading it costs far more than compressing a small
// message. A failed load is tried again by the next call. Threads share the
// entries once published; none is ever unloaded under them.
class GzLibrary {
public:
    GzLibrary() {
        if (ready_.load(std::memory_order_acquire)) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_.load(std::memory_order_relaxed) && InitCompressProc(&proc_) == 0)
            ready_.store(true, std::memory_order_release);
    }
    GzLibrary(const GzLibrary&) = delete;
    GzLibrary& operator=(const GzLibrary&) = delete;
    bool loaded() const { return ready_.load(std::memory_order_acquire); }
    const CompressProc& proc() const { return proc_; }

private:
    static inline std::mutex mutex_;
    static inline std::atomic<bool> ready_{false};
    static inline CompressProc proc_;
};

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* Bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }

}  // namespace

int InitCompressProc(CompressProc* proc, const char* fileName) {
    if (proc == nullptr) return -1;
    void* dll = LoadNodeLibrary(fileName);
    if (dll == nullptr) {
        ErrHere(kZorErrLibrary);
        WriteSysLog("In InitExitProc: get dll error, dllname=%s", fileName ? fileName : "");
        return -1;
    }
    CompressProc loaded;
    loaded.dll = dll;
    if (!Resolve(dll, "gzCompress", loaded.gzCompress) ||
        !Resolve(dll, "gzUnCompress", loaded.gzUnCompress) ||
        !Resolve(dll, "gzFileCompress", loaded.gzFileCompress) ||
        !Resolve(dll, "gzFileUnCompress", loaded.gzFileUnCompress)) {
        dlclose(dll);
        return -1;
    }
    *proc = loaded;
    return 0;
}

void FreeCompressProc(CompressProc* proc) {
    if (proc == nullptr) return;
    void* dll = proc->dll;
    *proc = CompressProc{};
    if (dll != nullptr) dlclose(dll);
}

namespace {

// One buffer call of the library: the library's result, with *dstLen the
// bytes written on success; -1 for bad arguments, a library that cannot be
// loaded, or one that claims to have written beyond the capacity.
int CallBufferProc(GzBufferProc CompressProc::*entry, const char* src, int srcLen, char* dst, int* dstLen) {
    if (src == nullptr || dst == nullptr || dstLen == nullptr || srcLen < 0 || *dstLen < 0) return -1;
    GzLibrary gz;
    if (!gz.loaded()) return -1;
    unsigned long length = static_cast<unsigned long>(*dstLen);
    const int result = (gz.proc().*entry)(Bytes(dst), &length, Bytes(src), static_cast<unsigned long>(srcLen));
    if (result < 0) return result;
    if (length > static_cast<unsigned long>(*dstLen)) return -1;
    *dstLen = static_cast<int>(length);
    return result;
}

}  // namespace

int ZORCompPkt(const char* src, int srcLen, char* dst, int* dstLen) {
    const int result = CallBufferProc(&CompressProc::gzCompress, src, srcLen, dst, dstLen);
    if (result == kGzBufferTooSmall) return 1;
    return result < 0 ? -1 : 0;
}

int ZORDeCompPkt(const char* src, int srcLen, char* dst, int* dstLen) {
    return CallBufferProc(&CompressProc::gzUnCompress, src, srcLen, dst, dstLen);
}

int ZORCompFile(const char* path) {
    if (path == nullptr) return -1;
    const std::string output = std::string(path) + ".Z";
    if (access(output.c_str(), F_OK) == 0) return -100;
    GzLibrary gz;
    if (!gz.loaded()) return -1;
    const int result = gz.proc().gzFileCompress(output.c_str(), path);
    if (result != 0) std::remove(output.c_str());
    return result;
}

int ZORDeCompFile(const char* name) {
    if (name == nullptr || !IsSafePeerFileName(name)) return -1;
    const std::string path = JoinPath(Env().RcvFilesDir, name);
    const std::string output = path + ".Z";
    ApiTrace({4}, "outname=%s", output.c_str());
    GzLibrary gz;
    if (!gz.loaded()) return -1;
    const int result = gz.proc().gzFileUnCompress(output.c_str(), path.c_str());
    if (result < 0) {
        std::remove(output.c_str());
        return result;
    }
    // The output takes the file's name in one step: a crash leaves the
    // compressed file or the uncompressed one, never neither.
    if (std::rename(output.c_str(), path.c_str()) != 0) {
        std::remove(output.c_str());
        return -1;
    }
    return result;
}
