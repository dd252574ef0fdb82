/*
 * Creates an up event for each companion program the configuration turns on, then waits on those
 * events in turn. PrepareCompanions has to run first, since the array it fills carries the open
 * events to WaitForCompanions. The wait also watches the processes, so a companion or kernel that
 * dies ends it before the time limit.
 */
#include "zor/zor_companions.h"

#include "node/attach.h"
#include "node/env.h"
#include "node/krnlprg.h"
#include "node/log.h"
#include "node/names.h"
#include "node/segments.h"
#include "zor/zor_programs.h"
#include "zor/zor_wait.h"

namespace {

constexpr int kAgentSlot = 2;
constexpr int kPsBrokerSlot = 4;

std::string UpEventName(char tag) { return MakeObjName(Env().IpcKeyPath.c_str(), kUpClassWord, tag); }

struct SlotRow {
    int Pid = 0;
    std::int32_t Since = 0;
};

// The companion's row as the kernel wrote it when it started the program;
// the monitor clears it once the program has died.
SlotRow ReadSlot(int slot) {
    // When attaching fails the row comes back as zeros.
    if (zoinit(kAttachReadWrite) != 0) return {};
    const KrnlPrgSlot& row = View().Krnl.Ctrl->KrnlPrgTbl[slot];
    // Copied out before zo_end, because the row lies in the attached segment.
    const SlotRow read{row.Pid, row.StartTime};
    zo_end();
    return read;
}

}  // namespace

bool PrepareCompanions(Companions* companions) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    Companions& c = *companions;
    c[0].Name = "zorsupervise";
    c[0].Slot = kAgentSlot;
    // The tag is the slot as a digit: slot 2 gives '2'.
    c[0].Tag = static_cast<char>('0' + kAgentSlot);
    c[0].On = ctrl->KrnlPrgTbl[kAgentSlot].StartFlag != 0;
    c[1].Name = "zorpsbroker";
    c[1].Slot = kPsBrokerSlot;
    c[1].Tag = static_cast<char>('0' + kPsBrokerSlot);
    c[1].On = ctrl->KrnlPrgTbl[kPsBrokerSlot].StartFlag != 0;
    // Slot stays -1 here, so the wait can watch only the kernel process for this companion.
    c[2].Name = "zorclibroker";
    c[2].Tag = kUpTagCliBroker;
    c[2].On = ctrl->Sys.ClientFlag == 1;
    for (Companion& companion : c) {
        if (!companion.On) continue;
        const std::string name = UpEventName(companion.Tag);
        if (name.empty() ||
            platform::NamedEvent::Create(name, platform::EventReset::kManual, &companion.Up) != platform::IpcStatus::kOk) {
            ErrHere(-1);
            WriteSysLog("create event [%s] error.", name.c_str());
            return false;
        }
    }
    return true;
}

// The limit starts afresh for each companion: three of them at 30000 ms may take 90 seconds in
// all.
std::string WaitForCompanions(Companions& companions, int kernelPid, std::int32_t kernelSince, int limitMs) {
    for (Companion& companion : companions) {
        if (!companion.On) continue;
        // Read once before the wait; the alive test keeps using this copy, not later changes to
        // the row.
        const SlotRow row = companion.Slot >= 0 ? ReadSlot(companion.Slot) : SlotRow{};
        const auto alive = [&] {
            if (!RowProcessAlive(kernelPid, kernelSince)) return false;
            return companion.Slot < 0 || RowProcessAlive(row.Pid, row.Since);
        };
        const int waited = WaitWhileAlive(companion.Up, alive, limitMs);
        companion.Up.Close();
        if (waited != 0) {
            ErrHere(-1);
            WriteSysLog("%s did not start, the node is stopped.", companion.Name);
            return companion.Name;
        }
    }
    return {};
}
