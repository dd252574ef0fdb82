// Installing and removing the service "zor" in the service database.
#pragma once

#include <string>

namespace service {

// Nothing when the service exists; otherwise records it with the quoted
// image path. 0, or 1 after the box text is shown.
int InstallNodeService(const std::string& programPath);
// Nothing when the service does not exist; otherwise sends a running
// service the stop control and deletes it. 0, or 1 after the box text.
int RemoveNodeService();

}  // namespace service
