// Readiness for systemd (Type=notify): a state line sent to the socket that
// $NOTIFY_SOCKET names, written here so the service needs no library.
#pragma once

#include <string_view>

namespace service {

// Sends the state ("READY=1", "STOPPING=1") when the service manager asked
// for it; 0 when sent or not asked for, -1 when it could not be sent.
int NotifyServiceManager(std::string_view state);

}  // namespace service
