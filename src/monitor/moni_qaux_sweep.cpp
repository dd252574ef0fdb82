/*
 * Walks the registration table and empties the QAUX messages of each free row, logging every one
 * it drops.
 */
#include "monitor/moni_qaux_sweep.h"

#include <span>

#include "kernel/rcvq/rcvq_lock.h"
#include "monitor/moni_loop.h"
#include "monitor/moni_tables.h"
#include "node/bqs.h"
#include "node/log.h"
#include "node/segments.h"

int SweepOrphanAnswers() {
    SemHold lock(kSemPrgTbl);
    if (!lock.held()) {
        ErrHere(1);
        WriteSysLog("SweepOrphanAnswers Zor_SemP error, semid=%d", lock.set());
        return 0;
    }
    int dropped = 0;
    const std::span<PrgRgsRow> rows = MoniRgsRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        // A row reserved for a starting program has PID 0 and a kept dead row its old pid, so both
        // are passed over.
        if (rows[k].PID != -1) continue;
        APP_QUE ans{};
        // Reads without waiting until none of the row's type is left.
        while (T_QueRead(View().QAUX, &ans, sizeof ans, static_cast<int>(k) + kRgsTypeBase, 0) > 0) {
            ++dropped;
            LogHere('W', 0);
            WriteSysLog("SweepOrphanAnswers: answer for free row %d dropped, Command=%d, QueName=[%.*s].",
                        static_cast<int>(k), ans.Command, static_cast<int>(sizeof ans.QueName), ans.QueName);
        }
    }
    return dropped;
}
