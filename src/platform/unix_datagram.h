// One datagram to a local (AF_UNIX) socket, made and closed for the send.
#pragma once

#include <string_view>

namespace platform {

// Sends bytes whole to the datagram socket at path: a file-system name from
// "/", or an abstract name from "@". False when the name is of neither kind
// or too long (errno EINVAL), or the socket could not be made or the bytes
// not all sent (errno tells).
bool SendUnixDatagram(std::string_view path, std::string_view bytes);

}  // namespace platform
