// A publish/subscribe broker that only runs: it attaches, registers in its
// slot (which announces it up to the start command) and ends on its stop
// signal, leaving the queues and topics as the start command made them.
#include <chrono>
#include <thread>

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"

int main() {
    SetLogPrgId(kPrgPsBroker);
    if (CheckEnv() != 0) return 2;
    if (KrnlPrgStopSetup() != 0) return 3;
    if (zoinit(kAttachReadWrite) != 0) return 4;
    if (KrnlPrgRegister() < 0) return 5;
    while (KrnlPrgStopFlag() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zo_end();
    return 0;
}
