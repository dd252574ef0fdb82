// The controller of the stand-in service manager (zorsc): install, start,
// stop, query and uninstall the service "zor", and send it a control code.
#pragma once

#include <chrono>
#include <span>
#include <string>

namespace service {

inline constexpr char kControllerUsage[] =
    "usage: zorsc install | start | stop | query | uninstall | control <code>\n";

// The command's exit code: 0 when the asked state was reached.
int RunController(std::span<const std::string> args,
                  std::chrono::seconds stateWait = std::chrono::seconds(180));

}  // namespace service
