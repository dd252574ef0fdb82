// The kernel starts its companion programs and tells the start command and
// the service that the node is up.
#include <string>
#include <vector>

#include "kernel/kernel_trace.h"
#include "kernel/process/zord.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/names.h"
#include "node/prgtbl.h"
#include "node/process.h"
#include "node/segments.h"
#include "platform/named_event.h"

namespace {

constexpr int kFirstCompanionSlot = 2;

int StartProgram(const char* name) {
    const std::vector<std::string> argv{JoinPath(JoinPath(Env().HomeDir, "bin"), name) + kProgramFileSuffix};
    return Start_Process(argv);
}

void SetIfPresent(const std::string& name) {
    platform::NamedEvent event;
    if (name.empty() || platform::NamedEvent::Open(name, &event) != platform::IpcStatus::kOk) return;
    event.Set();
    event.Close();
}

}  // namespace

int KrnlPrgStart() {
    KrnlCtrl* ctrl = View().Krnl.Ctrl;
    for (int slot = kFirstCompanionSlot; slot < kKrnlPrgSlots; ++slot) {
        KrnlPrgSlot& row = ctrl->KrnlPrgTbl[slot];
        if (row.StartFlag == 0) continue;
        const char* name = KrnlPrgName(slot);
        if (DbgHere()) WriteDbgLog(1, kDbgStart, "Start_Process: idx=%d [%s] [%d]...", slot, name, row.StartFlag);
        const int pid = StartProgram(name);
        if (pid == 0) {
            ErrHere(-1);
            WriteSysLog("Start_Process idx=%d [%s] error", slot, name);
            return 1;
        }
        // The start time goes with the pid: a row that kept an older time
        // would make the live program look like a reused pid.
        row.StartTime = ProcessStamp();
        row.Pid = pid;
    }
    if (ctrl->Sys.ClientFlag == 1 && StartProgram("zorclibroker") == 0) {
        ErrHere(-1);
        WriteSysLog("Start_Process zorclibroker error");
        return 1;
    }
    LogHere('I', 0);
    WriteSysLog("KrnlPrgStart OK!");
    ctrl->Sys.KrnlRunFlag = 1;
    SignalStartEvents();
    return 0;
}

void SignalStartEvents() {
    const char* key = Env().IpcKeyPath.c_str();
    SetIfPresent(StartEventName(key));
    SetIfPresent(StartOkEventName(key));
}
