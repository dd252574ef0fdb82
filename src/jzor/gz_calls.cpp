/*
 * Runs one named entry point of the compression library for each call: load, symbol lookup, buffer
 * call, unload. CallGz does this for both public functions, which differ in the symbol they ask
 * for and in how they report its result.
 */
#include "jzor/gz_calls.h"

#include <dlfcn.h>

#include "node/libload.h"
#include "zorgz/zorgz.h"

namespace jzor {
namespace {

// One buffer call of a freshly loaded library: its result, -1 when it cannot
// be loaded or claims more output than the capacity.
int CallGz(const char* entry, const char* src, int srcLen, char* dst, int* dstLen) {
    if (src == nullptr || dst == nullptr || dstLen == nullptr || srcLen < 0 || *dstLen < 0) return -1;
    void* dll = LoadNodeLibrary("libzorgz.so");
    if (dll == nullptr) return -1;
    int result = -1;
    if (const auto proc = reinterpret_cast<GzBufferProc>(dlsym(dll, entry))) {
        unsigned long length = static_cast<unsigned long>(*dstLen);
        result = proc(reinterpret_cast<unsigned char*>(dst), &length, reinterpret_cast<const unsigned char*>(src),
                      static_cast<unsigned long>(srcLen));
        // The reported length is checked while *dstLen still holds the capacity; a failed call
        // leaves *dstLen as it was.
        if (result >= 0 && length > static_cast<unsigned long>(*dstLen)) result = -1;
        if (result >= 0) *dstLen = static_cast<int>(length);
    }
    dlclose(dll);
    return result;
}

}  // namespace

int ZORCompPkt(const char* src, int srcLen, char* dst, int* dstLen) {
    const int result = CallGz("gzCompress", src, srcLen, dst, dstLen);
    // Tested before the sign check, so that a full buffer is told apart from other failures.
    if (result == kGzBufferTooSmall) return 1;
    return result < 0 ? -1 : 0;
}

int ZORDeCompPkt(const char* src, int srcLen, char* dst, int* dstLen) {
    return CallGz("gzUnCompress", src, srcLen, dst, dstLen);
}

}  // namespace jzor
