/*
 * Prints the usage text on request; otherwise runs the agent and exits with its result.
 */
#include "platform/help_option.h"
#include "supervise/agent_process.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorsupervise\n"
    "  The supervision agent of a node, started by zord under the node's\n"
    "  environment (ZORHOMEDIR, ZORIPCNS); it takes no arguments.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    // Tested before SuperviseMain, so asking for help never starts an agent.
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    return SuperviseMain();
}
