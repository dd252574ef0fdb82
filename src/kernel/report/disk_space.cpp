// Whether a directory's drive keeps the node's minimum free space.
#include "kernel/kernel_steps.h"
#include "node/diskfiles.h"
#include "node/log.h"
#include "node/segments.h"

int JudgeDiskSpace(const char* path) {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr || path == nullptr || ctrl->Sys.MinDiskSize < 0) return 0;
    // A drive that cannot be asked counts as having room (0xFFFFFFFF).
    const std::uint32_t freeK = GetAvailableDiskSpace(path);
    const auto minK = static_cast<std::uint32_t>(ctrl->Sys.MinDiskSize);
    if (freeK >= minK) return 0;
    LogHere('W', -1);
    WriteSysLog("JudgeDiskSpace: %ld[k] < %d[k], Path=[%s].", static_cast<long>(freeK), ctrl->Sys.MinDiskSize, path);
    return 1;
}
