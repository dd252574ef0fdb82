// Program-table slots of kernel-side programs that died.
#include <atomic>

#include "monitor/moni_clean.h"
#include "monitor/moni_loop.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"

void KrnlPrgMoni() {
    KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return;
    for (int idx = 1; idx < kKrnlPrgSlots; ++idx) {
        KrnlPrgSlot& slot = ctrl->KrnlPrgTbl[idx];
        std::atomic_ref<int32_t> pidWord(slot.Pid);
        int32_t pid = pidWord.load();
        if (DbgHere()) WriteDbgLog(4, kDbgMoni, "T_SendSignal idx=%d pid=%d ...", idx, pid);
        if (pid == 0) continue;
        // The slot's start time tells a process that took over a dead
        // program's id from the program itself.
        if (Check_Process(pid, slot.StartTime) == 0) continue;
        ErrHere(1);
        WriteSysLog("KrnlPrgMoni dead, idx=%d [%s] pid=%d", idx, KrnlPrgName(idx), pid);
        // A status tool may take a freed slot at any time: clear only what
        // still names the dead process.
        pidWord.compare_exchange_strong(pid, 0);
    }
}
