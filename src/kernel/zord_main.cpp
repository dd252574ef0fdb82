// zord: the queue manager of one node.
#include <cstdlib>

#include "kernel/process/zord.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/descriptor_limit.h"
#include "platform/help_option.h"

namespace {

constexpr const char* kUsage =
    "Usage: zord [trace | T]\n"
    "  The queue manager of one node, started by zor under the node's\n"
    "  environment (ZORHOMEDIR, ZORIPCNS).\n"
    "  trace   create the node's objects with zor first, for tracing\n"
    "  T       put an uploaded supervision agent in place before starting\n"
    "  --help  this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (platform::AsksForHelp(argc, argv)) return platform::PrintHelp(kUsage);
    platform::RaiseDescriptorLimit();
    // Nothing takes the log's lock before the node is attached.
    SetLogAttachment(-1, nullptr);
    SetLogPrgId(kPrgKernel);
    CheckEnv();  // the options' failures are logged
    if (argc > 1 && ZordOption(argv[1]) != 0) std::exit(1);

    const int started = ZordStarting();
    if (started == kZordStartFatal) std::exit(-1);
    if (started != 0) std::exit(1);
    if (KrnlPrgStart() != 0) std::exit(1);
    if (ZordLoop() != 0) std::exit(1);
    return ZordStop();
}
