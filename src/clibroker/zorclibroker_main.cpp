/*
 * Starts the client broker process: a help request is answered first, otherwise the thin agent is
 * registered before the broker's main function runs.
 */
#include <span>

#include "clibroker/broker_command.h"
#include "clibroker/thin_agent.h"
#include "platform/help_option.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorclibroker [-cstop]\n"
    "  The client broker of a node: it serves thin and JMS clients over TCP\n"
    "  and runs under the node's environment (ZORHOMEDIR, ZORIPCNS).\n"
    "  -cstop  tell the running broker to stop and wait for it\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    clibroker::RegisterThinAgent();
    // Skips the program name; an argc of 0 gives an empty span.
    return clibroker::CliBrokerMain(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
