// zorpsbroker: the publish/subscribe broker of a node, started by zord.
#include "platform/help_option.h"
#include "psbroker/broker_loop.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorpsbroker\n"
    "  The publish/subscribe broker of a node, started by zord under the\n"
    "  node's environment (ZORHOMEDIR, ZORIPCNS); it takes no arguments.\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    return BrokerMain();
}
