/*
 * Judges the broker by its program-table slot: not to be started, registered and checked as a
 * process, or not yet registered.
 */
#include "api/broker_gone.h"

#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

// Seconds a kernel's start may take before its broker registers.
constexpr int kBrokerStartGrace = 10;

}  // namespace

bool PubSubBrokerGone() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return true;
    const KrnlPrgSlot& broker = ctrl->KrnlPrgTbl[kPrgPsBroker];
    if (broker.StartFlag == 0) return true;
    if (broker.Pid > 0) return Check_Process(broker.Pid, broker.StartTime) != 0;
    const KrnlPrgSlot& kernel = ctrl->KrnlPrgTbl[kPrgKernel];
    // With the kernel started at 100, the broker is still awaited at 110 and gone at 111.
    return ProcessStamp() - kernel.StartTime > kBrokerStartGrace;
}
