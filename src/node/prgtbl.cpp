/*
 * Looks up program types in the run table and keeps each row's count of waiting trigger messages
 * together with its peak. The overloads without a table argument take the rows and the semaphore
 * set from the process's view and pass them to the ones that do the work on a given span. Raising
 * a count takes the table semaphore itself, while lowering one relies on the caller's hold.
 */
#include "node/prgtbl.h"

#include <algorithm>
#include <array>

#include "node/ipcwrap.h"
#include "node/log.h"
#include "node/process.h"
#include "node/segments.h"

namespace {

constexpr std::array<const char*, kKrnlPrgSlots> kKrnlPrgNames = {
    "zormoni", "zord", "zorsupervise", "zorinit", "zorpsbroker",
    "zorstat", "zorstat", "zorstat", "zorstat", "zorstat"};

// Without an attached table or with a type count of 0 or less the span is empty, so lookups find
// nothing and every row index is rejected.
std::span<PrgRunRow> ProcessRunRows() {
    const ApiShmView& api = View().Api;
    if (api.Head == nullptr || api.PrgRunTbl == nullptr || api.Head->PrgTypeNum <= 0) return {};
    return {api.PrgRunTbl, static_cast<size_t>(api.Head->PrgTypeNum)};
}

bool InRange(std::span<const PrgRunRow> rows, int row) {
    return row >= 0 && static_cast<size_t>(row) < rows.size();
}

}  // namespace

const char* KrnlPrgName(int slot) {
    return slot >= 0 && slot < kKrnlPrgSlots ? kKrnlPrgNames[static_cast<size_t>(slot)] : "";
}

bool KernelServes(const KrnlCtrl& ctrl) {
    const KrnlPrgSlot& kernel = ctrl.KrnlPrgTbl[kPrgKernel];
    return ctrl.Sys.KrnlRunFlag != 0 && kernel.Pid > 0 && Check_Process(kernel.Pid, kernel.StartTime) == 0;
}

int GetPrgIdx(std::span<const PrgRunRow> rows, int programId) {
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [programId](const PrgRunRow& r) { return r.Id == programId; });
    // The -1 may be passed on as a row: InRange rejects it before the cast to size_t.
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

int GetPrgIdx(int programId) { return GetPrgIdx(ProcessRunRows(), programId); }

int RcvMsgSetTxNum(std::span<PrgRunRow> rows, int semSet, int row) {
    if (!InRange(rows, row)) return -1;
    if (Zor_SemP(semSet, kSemPrgTbl) != 0) {
        ErrHere(1);
        WriteSysLog("RcvMsgSetTxNum, SemP error, semid=%d", semSet);
        return -1;
    }
    PrgRunRow& r = rows[static_cast<size_t>(row)];
    // Stops at 32767, the int16_t limit, and still reports success there. With TNum and TMax both
    // 4, both become 5; raised again after a drop to 2, TNum is 3 and TMax stays 5.
    if (r.TNum < INT16_MAX) ++r.TNum;
    if (r.TNum > r.TMax) r.TMax = r.TNum;
    Zor_SemV(semSet, kSemPrgTbl);
    return 0;
}

int RcvMsgSetTxNum(int row) { return RcvMsgSetTxNum(ProcessRunRows(), View().SemSet, row); }

void RcvMsgDecTxNum(std::span<PrgRunRow> rows, int row) {
    if (!InRange(rows, row)) return;
    PrgRunRow& r = rows[static_cast<size_t>(row)];
    if (r.TNum >= 1) --r.TNum;
}

void RcvMsgDecTxNum(int row) { RcvMsgDecTxNum(ProcessRunRows(), row); }
