/*
 * Starts the node's monitor from the command line. A request for help is answered with the usage
 * text; otherwise the arguments go unchanged to MoniMain, whose result becomes the exit status.
 */
#include "monitor/moni_loop.h"
#include "platform/help_option.h"

namespace {

constexpr const char* kUsage =
    "Usage: zormoni [trace]\n"
    "  The monitor of one node, started by zor under the node's environment\n"
    "  (ZORHOMEDIR, ZORIPCNS): it watches the kernel and the registered\n"
    "  programs and frees what dead programs held.\n"
    "  trace   create the node's objects first, for tracing\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    return MoniMain(argc, argv);
}
