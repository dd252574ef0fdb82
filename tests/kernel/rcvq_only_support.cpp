// The receive-queue library has no send side: its tests' nodes make no
// send-queue files.
#include "kernel/kernel_node_fixture.h"

namespace kerneltest {

bool ReloadSendQueues() { return true; }

}  // namespace kerneltest
