// zord: the queue manager of one node.
#include <cstdlib>

#include "kernel/process/zord.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/descriptor_limit.h"

int main(int argc, char** argv) {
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
