/*
 * Tries one library name in up to two places and returns the first handle that opens.
 */
#include "node/libload.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

void* LoadNodeLibrary(const char* fileName) {
    // dlopen(nullptr) would return a handle to the main program itself.
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
    const char* home = std::getenv("ZORHOMEDIR");
    if (home != nullptr && home[0] == '/') {
        const std::string path = std::string(home) + "/lib/" + fileName;
        if (void* dll = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return dll;
    }
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}
