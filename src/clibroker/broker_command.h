// zorclibroker's command line and its stop form.
#pragma once

#include <span>

namespace clibroker {

// True when the option -c ("-cVALUE", or "-c VALUE" when VALUE does not
// begin with "-") says "stop" in any case; any other value, an empty one or
// none starts the broker. At most 19 characters of the value count.
bool IsStopCommand(std::span<const char* const> args);

// Tells a running broker to stop and waits up to 30 seconds for it to end;
// what happens is printed. Always 0.
int StopBroker();

// The whole program: the stop form or the broker itself; the exit code.
int CliBrokerMain(std::span<const char* const> args);

}  // namespace clibroker
