/*
 * Raises and reads the soft limit on open descriptors, with a finite ceiling standing in where the
 * system reports no limit.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <mutex>

namespace platform {
namespace {

// The kernel refuses an unlimited descriptor limit; this is its default
// ceiling (fs.nr_open).
constexpr rlim_t kUnlimitedCeiling = 1 << 20;

}  // namespace

void RaiseDescriptorLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kUnlimitedCeiling : limit.rlim_max;
        // The limit is never lowered: 1024 under a hard limit of 4096 becomes 4096, while one
        // already there is left alone.
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

std::size_t DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimitedCeiling;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace platform
