#include "node/names.h"

#include <cstring>

#include "platform/object_names.h"

namespace {

constexpr int kNameSize = 256;

// Per thread: signal listener threads build names while the main thread does.
thread_local char t_name[kNameSize];

}  // namespace

const char* MakeObjName(const char* keyPath, const char* classWord, char idChar) {
    t_name[0] = '\0';
    if (!keyPath || !classWord) return t_name;
    const auto name = platform::KernelObjectName(keyPath, classWord, idChar);
    if (name && name->size() < kNameSize) std::memcpy(t_name, name->c_str(), name->size() + 1);
    return t_name;
}
