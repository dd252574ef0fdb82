// The send side's reload for the tests that link the whole kernel.
#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "node/segments.h"

namespace kerneltest {

bool ReloadSendQueues() {
    for (int s = 0; s < View().Msg.Head->SndQueNum; ++s)
        if (ReLoadSndQue(s) < 0) return false;
    return true;
}

}  // namespace kerneltest
