// zorocxhost's work: registering a server, and running a script against a
// control made through the class registry.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string_view>

#include "component/interfaces.h"

namespace zorocx {

// Runs the script's commands against control on the calling thread (its
// apartment receives the control's events). Results and events go to out,
// "<source>:<line>: <why>" to err; 0, or 1 at the first line that fails.
int RunScript(std::istream& script, std::string_view source, const std::shared_ptr<component::Unknown>& control,
              std::ostream& out, std::ostream& err);

}  // namespace zorocx
