/*
 * Works out how long a get may wait and reads QIN in one-second slices until its answer arrives,
 * the bound passes or the kernel is found dead. Bound and liveness are tested only after a read
 * that found nothing, so an answer already queued is still returned.
 */
#include "api/get_wait.h"

#include <chrono>
#include <cstdint>

#include "api/request.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr int kSlackSeconds = 10;
// The kernel is looked at between reads of this many seconds.
constexpr int kReadSlice = 1;

}  // namespace

int GetAnswerBound(int timeout, int timeV) {
    if (timeout < 0) return -1;
    // Summed in 64 bits so a large timeout cannot overflow. Timeout 30 with timeV 5 gives 30 + 10
    // + 10 = 50 seconds; a sum above INT32_MAX becomes no limit.
    const long long bound = static_cast<long long>(timeout) + 2LL * (timeV > 0 ? timeV : 0) + kSlackSeconds;
    return bound > INT32_MAX ? -1 : static_cast<int>(bound);
}

bool KernelGone() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr) return true;
    const KrnlPrgSlot& slot = ctrl->KrnlPrgTbl[kPrgKernel];
    return Check_Process(slot.Pid, slot.StartTime) != 0;
}

int AwaitGetAnswer(const APP_QUE& request, int timeout, int timeV, APP_QUE* answer) {
    const int bound = GetAnswerBound(timeout, timeV);
    const auto start = std::chrono::steady_clock::now();
    const auto stale = [&](const APP_QUE& old) {
        ErrHere(-1);
        WriteSysLog("zor_getmsg: rcver verified failed, %d=>%d.", request.QueryTime, old.QueryTime);
    };
    for (;;) {
        if (ReadAnswer(View().QIN, request, kReadSlice, stale, answer) == 0) return 0;
        // Only an empty read keeps the loop going; another error ends the wait.
        if (LastCode() != kBqsErrNotFound) return -1;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (KernelGone() || (bound >= 0 && waited >= std::chrono::seconds(bound))) return 1;
    }
}
