/*
 * Turns a path into a socket address and sends one datagram to it through a socket that lives only
 * for the call.
 */
#include "platform/unix_datagram.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/os_calls.h"

namespace platform {

bool SendUnixDatagram(std::string_view path, std::string_view bytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must stay shorter than sun_path, which leaves a file-system path its terminating
    // zero.
    if (path.empty() || (path[0] != '/' && path[0] != '@') || path.size() >= sizeof address.sun_path) {
        errno = EINVAL;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // A leading zero byte marks an abstract name to Linux.
    if (path[0] == '@') address.sun_path[0] = '\0';
    const Descriptor socket(CurrentOs().Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    // The length covers only the name, because every counted byte belongs to an abstract name and
    // trailing zeros would make it another one.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const ssize_t sent =
        ::sendto(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
    if (sent >= 0 && static_cast<std::size_t>(sent) != bytes.size()) errno = EMSGSIZE;
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

}  // namespace platform
