/*
 * Builds kernel object names from a node key, either into a per-thread buffer or as strings of
 * their own. A name that cannot be built comes back as empty text, never as a null pointer, so
 * callers must test for empty.
 */
#include "node/names.h"

#include <cstring>
#include <string_view>

#include "platform/object_names.h"

namespace {

constexpr int kNameSize = 256;

std::string NodeEventName(std::string_view base, const char* keyPath) {
    if (!keyPath) return {};
    std::string name = std::string(platform::kGlobalPrefix) + std::string(base) + "-" + keyPath;
    if (name.size() >= kNameSize || !platform::PosixObjectName(name)) return {};
    return name;
}

// Per thread: signal listener threads build names while the main thread does.
thread_local char t_name[kNameSize];

}  // namespace

const char* MakeObjName(const char* keyPath, const char* classWord, char idChar) {
    // Clearing the buffer first keeps a failed call from returning the previous name.
    t_name[0] = '\0';
    if (!keyPath || !classWord) return t_name;
    const auto name = platform::KernelObjectName(keyPath, classWord, idChar);
    if (name && name->size() < kNameSize) std::memcpy(t_name, name->c_str(), name->size() + 1);
    return t_name;
}

std::string StartEventName(const char* keyPath) {
    return NodeEventName("START_PELMORIX", keyPath);
}

std::string StartOkEventName(const char* keyPath) {
    return NodeEventName("START_PELMORIX_OK", keyPath);
}

std::string UpgradeMarkName(const char* keyPath) { return NodeEventName("ZOR_UPGRADE", keyPath); }
