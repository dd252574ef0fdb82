// COMMIT and ROLLBACK of the requester's transaction.
#include "kernel/requests/requests_common.h"
#include "kernel/requests/trans.h"
#include "kernel/requests/trans_rows.h"

void HandleTransEnd(APP_QUE& request) {
    const bool commit = request.Command == AQCMD_COMMIT;
    // The record decides what a restart does with the row: a row that holds
    // messages is recorded open whatever flag the request carries.
    const auto state = static_cast<std::uint32_t>(
        TransRowHoldsAnything(request.RgsLoc) ? kTxFlagInTx : request.TxFlag);
    WriteTransStat({state, static_cast<std::uint32_t>(request.Command)}, request.RgsLoc);
    const bool ended = TransEnd(request.RgsLoc, commit ? kTransOpCommit : kTransOpRollback) == 0;
    if (commit)
        AnswerOnQaux(request, ended ? kAnsCommitOk : kAnsCommitFail, kAnsTextCommit);
    else
        AnswerOnQaux(request, ended ? kAnsRollbackOk : kAnsRollbackFail, kAnsTextRollback);
}
