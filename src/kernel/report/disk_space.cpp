// Whether a directory's drive keeps the node's minimum free space.
#include "kernel/report/disk_space.h"

#include "kernel/kernel_steps.h"
#include "node/diskfiles.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

// The node's minimum free kilobytes, or -1 when it checks none.
std::int64_t MinFreeK() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    return ctrl == nullptr || ctrl->Sys.MinDiskSize < 0 ? -1 : ctrl->Sys.MinDiskSize;
}

// Reads the drive of path: true when it keeps minK free, else logged.
bool Enough(const char* path, std::int64_t minK, std::uint32_t* freeK) {
    // A drive that cannot be asked counts as having room (0xFFFFFFFF).
    *freeK = GetAvailableDiskSpace(path);
    if (*freeK >= minK) return true;
    LogHere('W', -1);
    WriteSysLog("JudgeDiskSpace: %ld[k] < %ld[k], Path=[%s].", static_cast<long>(*freeK), static_cast<long>(minK),
                path);
    return false;
}

}  // namespace

bool FreeSpaceGauge::Covers(std::string_view path, std::int64_t minK, Clock::time_point now) const {
    return read_ && path == path_ && minK == minK_ && now - readAt_ < kLongestUnasked && written_ <= room_ &&
           written_ < kMostUnasked;
}

void FreeSpaceGauge::Read(std::string_view path, std::int64_t minK, std::uint32_t freeK, Clock::time_point now) {
    read_ = true;
    path_.assign(path);
    minK_ = minK;
    room_ = (static_cast<std::int64_t>(freeK) - minK) * 1024;
    written_ = 0;
    readAt_ = now;
}

int JudgeDiskSpace(const char* path) {
    const std::int64_t minK = MinFreeK();
    if (path == nullptr || minK < 0) return 0;
    std::uint32_t freeK = 0;
    return Enough(path, minK, &freeK) ? 0 : 1;
}

int JudgeDiskSpaceFor(const char* path, std::size_t bytes, bool firstOfMessage) {
    const std::int64_t minK = MinFreeK();
    if (path == nullptr || minK < 0) return 0;
    // One kernel thread receives every line's blocks.
    static FreeSpaceGauge gauge;
    const auto now = FreeSpaceGauge::Clock::now();
    if (firstOfMessage || !gauge.Covers(path, minK, now)) {
        std::uint32_t freeK = 0;
        if (!Enough(path, minK, &freeK)) {
            gauge.Forget();
            return 1;
        }
        gauge.Read(path, minK, freeK, now);
    }
    gauge.Took(bytes);
    return 0;
}
