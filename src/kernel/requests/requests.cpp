// The request loop: a batch of QOUT records per main-loop pass, each checked
// and handed to its command.
#include "kernel/requests/requests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kernel/requests/requests_alive.h"
#include "kernel/requests/requests_common.h"
#include "kernel/requests/requests_putfile.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

void (*g_busy)() = nullptr;
int g_served = 0;

// Room for the longest message QOUT can hold, so that no record, however
// long, stays at the head of the queue.
std::vector<char>& QoutBuffer() {
    static std::vector<char> buffer;
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    std::int64_t units = 0;
    if (ctrl != nullptr)
        units = std::int64_t{std::max(ctrl->Sys.QINNum, 0)} + std::max(ctrl->Sys.QOUTNum, 0) +
                std::max(ctrl->Sys.QAUXNum, 0);
    const std::int64_t size = std::clamp<std::int64_t>(units * kBqsUnitData, sizeof(APP_QUE), 1 << 26);
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    return buffer;
}

// Reads the oldest QOUT record alone, when it is no APP_QUE (a run stops
// before it): 1 with the request when it is one after all, 0 when it was
// dropped or none waits, -1 when the read fails.
int ReadOneRecord(APP_QUE* request) {
    std::vector<char>& buffer = QoutBuffer();
    const int length =
        T_QueRead(View().QOUT, buffer.data(), static_cast<int>(buffer.size()), kQueMtypeRequest, 0);
    if (length < 0) {
        if (LastCode() == kBqsErrNotFound) return 0;
        ErrHere(-1);
        WriteSysLog("Handle_QOUT_msg: T_QueRead error.");
        return -1;
    }
    if (length == static_cast<int>(sizeof(APP_QUE))) {
        std::memcpy(request, buffer.data(), sizeof *request);
        return 1;
    }
    ErrHere(3);
    WriteSysLog("Handle_QOUT_msg: request of %d bytes is not an APP_QUE, dropped.", length);
    return 0;
}

int BatchSize() {
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    return ctrl != nullptr && ctrl->Sys.QueSendNum > 0 ? ctrl->Sys.QueSendNum : 1;
}

bool InTable(std::int32_t command) {
    return (command >= AQCMD_PUT && command <= AQCMD_GETSUB) || command == AQCMD_APDEAD ||
           command == AQCMD_GIVEBACK || command == AQCMD_TAKEN || command == AQCMD_ROUTE;
}

bool CarriesData(std::int32_t command) {
    return command != AQCMD_COMMIT && command != AQCMD_ROLLBACK && command != AQCMD_APDEAD &&
           command != AQCMD_TAKEN;
}

bool IsPubSub(std::int32_t command) { return command >= AQCMD_PUB && command <= AQCMD_DELSUB; }

// Whether the request writes an answer on some path.
bool MayAnswer(const APP_QUE& request) {
    if (request.Command == AQCMD_APDEAD || request.Command == AQCMD_GIVEBACK || request.Command == AQCMD_TAKEN)
        return false;
    return request.Command != AQCMD_PUT || request.timeout != kPutNoAnswer;
}

// Whether the request names its requester's registration slot.
bool UsesSlot(const APP_QUE& request) {
    switch (request.Command) {
        case AQCMD_GET:
        case AQCMD_GETSUB:
        case AQCMD_COMMIT:
        case AQCMD_ROLLBACK:
        case AQCMD_APDEAD:
        case AQCMD_GIVEBACK:
        case AQCMD_TAKEN:
            return true;
        default:
            return request.TxFlag == kTxFlagInTx;
    }
}

// A request whose fields point outside the node's tables is dropped before
// anything uses them; its chain is left as it is (it may not be a chain).
// A request that carries data gets its first unit copied into `first`.
bool CheckRequest(const APP_QUE& request, DataUnit& first) {
    const char* what = nullptr;
    if (MayAnswer(request) && !ValidAnswerType(request.rtype))
        what = "rtype";
    else if (UsesSlot(request) && !ValidSlot(request.RgsLoc))
        what = "RgsLoc";
    else if (CarriesData(request.Command) && HasChain(request) &&
             !CopyFirstUnit(request, IsPubSub(request.Command) ? kChainPsHeadSize : kChainHeadSize, first))
        what = "buffer chain";
    if (what == nullptr) return true;
    ErrHere(3);
    WriteSysLog("Handle_QOUT_msg: bad %s in request, dropped: rtype=%d, RgsLoc=%d, Command=%d, "
                "TxFlag=%d, bufHead=%d, bufTail=%d, bufNum=%d.",
                what, request.rtype, request.RgsLoc, request.Command, request.TxFlag, request.bufHead,
                request.bufTail, request.bufNum);
    return false;
}

// -1 ends the batch.
int Execute(APP_QUE& request) {
    if (!InTable(request.Command)) {
        if (DbgHere())
            WriteDbgLog(3, kDbgQout, "Handle_QOUT_msg: unknown Command=%d, rtype=%d, dropped",
                        request.Command, request.rtype);
        return 0;
    }
    DataUnit first{};
    if (!CheckRequest(request, first)) return 0;
    if (RequesterGone(request)) {
        ErrHere(7);
        WriteSysLog("Handle_QOUT_msg: requester of slot %d is gone, Command=%d on [%.40s] not served.",
                    request.RgsLoc, request.Command, request.QueName);
        ReleaseRequestChain(request);
        return 0;
    }
    switch (request.Command) {
        case AQCMD_PUT:
            if (!HoldPutForFileCopy(request, first)) HandlePut(request, first);
            return 0;
        case AQCMD_GET:
        case AQCMD_GETSUB:
            return HandleGet(request);
        case AQCMD_COMMIT:
        case AQCMD_ROLLBACK:
            HandleTransEnd(request);
            return 0;
        case AQCMD_DEL:
            HandleDel(request, first);
            return 0;
        case AQCMD_APDEAD:
            HandleApDead(request);
            return 0;
        case AQCMD_GIVEBACK:
            HandleGiveBack(request);
            return 0;
        case AQCMD_TAKEN:
            HandleTaken(request);
            return 0;
        case AQCMD_ROUTE:
            HandleRoute(request);
            return 0;
        default:
            HandlePubSub(request, first);
            return 0;
    }
}

}  // namespace

void SetRequestBusyHook(void (*busy)()) { g_busy = busy; }

int RequestsOfLastPass() { return g_served; }

int Handle_QOUT_msg() {
    const int batch = BatchSize();
    // The answers of a pass are woken together, once per reader, at the end
    // of the pass or when this many readers wait: the first answers do not
    // wait long for the last.
    constexpr std::size_t kWakesPerFlush = 16;
    // Requests are taken this many at a time, in one hold of the queues'
    // lock: at a busy node every hold may wait for an application that holds
    // the lock and has lost its CPU.
    constexpr int kRequestsPerTake = 16;
    static std::array<APP_QUE, kRequestsPerTake> taken;
    WakeBatch wakes;
    g_served = 0;
    bool failed = false;
    for (int step = 0; step < batch && !failed;) {
        int count = T_QueReadRun(View().QOUT, taken.data(), static_cast<int>(sizeof(APP_QUE)),
                                 std::min(kRequestsPerTake, batch - step), kQueMtypeRequest);
        if (count == 0) {
            count = ReadOneRecord(&taken[0]);
            if (count < 0) return -1;
            if (count == 0) {
                ++step;
                continue;
            }
        }
        if (count < 0) {
            if (LastCode() == kBqsErrNotFound) {
                if (DbgHere()) WriteDbgLog(4, kDbgQout, "Handle_QOUT_msg: T_QueRead find nothing");
            } else {
                ErrHere(-1);
                WriteSysLog("Handle_QOUT_msg: T_QueRead error.");
            }
            return -1;
        }
        // Every request taken is served, also after one that ends the batch.
        for (int k = 0; k < count; ++k) {
            ++g_served;
            if (Execute(taken[static_cast<std::size_t>(k)]) != 0) failed = true;
            if (wakes.pending() >= kWakesPerFlush) wakes.Flush();
        }
        step += count;
    }
    if (failed) return -1;
    if (g_busy != nullptr) g_busy();
    return 0;
}
