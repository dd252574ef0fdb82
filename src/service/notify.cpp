#include "service/notify.h"

#include <cstdlib>

#include "platform/unix_datagram.h"

namespace service {

int NotifyServiceManager(std::string_view state) {
    // A socket named from "/" lives in the file system, one named from "@"
    // in the abstract namespace; nothing else is a socket of the manager.
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || *path == '\0') return 0;
    return platform::SendUnixDatagram(path, state) ? 0 : -1;
}

}  // namespace service
