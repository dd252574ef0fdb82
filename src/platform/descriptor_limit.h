// The process's descriptor limit.
#pragma once

#include <cstddef>

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, once per
// process. An event set holds one descriptor per member (up to 2000) and a
// busy node many sockets, far above the usual soft limit of 1024. Failure
// leaves the limit as it was; the calls that then run out report it.
void RaiseDescriptorLimit();

// The soft limit on open descriptors now (an unlimited one as the kernel's
// ceiling).
std::size_t DescriptorLimit();

}  // namespace platform
