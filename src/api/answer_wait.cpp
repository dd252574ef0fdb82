/*
 * Waits for an answer in slices of one second, so that between reads it can check whether whoever
 * should answer still runs. Each kind of ending has its own AnswerWait value.
 */
#include "api/answer_wait.h"

#include <chrono>
#include <cstdint>

#include "api/broker_gone.h"
#include "api/request.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

// Seconds of one read between two looks at the kernel.
constexpr int kReadSlice = 1;

}  // namespace

bool KernelGone() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    // No kernel segment in view counts as a kernel that is gone.
    if (ctrl == nullptr) return true;
    const KrnlPrgSlot& slot = ctrl->KrnlPrgTbl[kPrgKernel];
    return Check_Process(slot.Pid, slot.StartTime) != 0;
}

AnswerWait AwaitAnswer(int queue, const APP_QUE& request, int limit,
                       const std::function<void(const APP_QUE&)>& onStale, APP_QUE* answer, Answerer who) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (ReadAnswer(queue, request, kReadSlice, onStale, answer) == 0) return AnswerWait::Got;
        // LastCode is read straight after the failed read, before other calls can change it. Only
        // "not found" leads to another round.
        if (LastCode() != kBqsErrNotFound) return AnswerWait::ReadError;
        if (KernelGone()) {
            // An answer written just before the kernel ended still counts.
            if (ReadAnswer(queue, request, 0, onStale, answer) == 0) return AnswerWait::Got;
            return AnswerWait::KernelGone;
        }
        if (who == Answerer::PubSubBroker && PubSubBrokerGone()) {
            if (ReadAnswer(queue, request, 0, onStale, answer) == 0) return AnswerWait::Got;
            return AnswerWait::BrokerGone;
        }
        // Checked after a read, so even a limit of 0 gets one slice.
        if (limit >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(limit))
            return AnswerWait::TimedOut;
    }
}
