// zor_export_envvar: sets a variable of the process environment, for
// applications that cannot call the C library themselves.
#include <cstdlib>
#include <cstring>

#include "api/zorapi.h"

namespace {

// "name=value" must fit a 256-byte buffer with its terminator.
constexpr std::size_t kMaxPair = 255;

}  // namespace

extern "C" int zor_export_envvar(const char* name, const char* value) {
    if (name == nullptr || value == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr)
        return -1;
    if (std::strlen(name) + 1 + std::strlen(value) > kMaxPair) return -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}
