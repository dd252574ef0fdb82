// Transactions: zor_begin, zor_commit and zor_rollback. Beginning sends
// nothing: the kernel learns of the transaction from the TxFlag of the
// login's following requests.
#include <string>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/registration.h"
#include "api/round_trip.h"
#include "api/trans.h"
#include "kernel/app_codes.h"

namespace {

// Common path of commit and rollback. Without an open transaction it fails before anything is sent
// to the kernel.
int EndTransaction(ZOR_ID* id, bool commit) {
    const char* call = commit ? "zor_commit" : "zor_rollback";
    if (id == nullptr) return -1;
    if (CheckCallLogin(id, call) != 0) return -1;
    if (id->transFlag != 1) return ApiFail(id, kZorErrNotInTrans, "%s:not in trans!", call);
    return RequestTransactionEnd(id, commit, call);
}

}  // namespace

int RequestTransactionEnd(ZOR_ID* id, bool commit, const char* call) {
    // Out of the transaction whatever the outcome.
    id->transFlag = 0;
    APP_QUE que{};
    que.Command = commit ? AQCMD_COMMIT : AQCMD_ROLLBACK;
    // transType still holds what the last InTransactionFlag call stored, as clearing transFlag
    // does not touch it: kTxFlagInTx after a request inside the transaction, 0 when none followed
    // zor_begin.
    que.TxFlag = id->transType;
    que.timeout = kQauxAnswerWait;
    APP_QUE answer{};
    if (RoundTrip(id, que, call, kZorErrReadQue, &answer) != 0) return -1;
    // Only the answer that matches the request counts as success. After a failure transFlag stays
    // 0, so a second zor_commit gets kZorErrNotInTrans and not another try.
    if (answer.Command != (commit ? kAnsCommitOk : kAnsRollbackOk))
        return ApiFail(id, kZorErrKernel, "%s fail!", call);
    ApiTrace({4}, "%s ok!", call);
    return 0;
}

int InTransactionFlag(ZOR_ID* id) {
    // Worked out anew for each request, so the first one after a transaction's end goes back to 0.
    id->transType = id->transFlag == 1 ? kTxFlagInTx : 0;
    return id->transType;
}

extern "C" int zor_begin(ZOR_ID* id) {
    if (id == nullptr) return -1;
    if (CheckCallLogin(id, "zor_begin") != 0) return -1;
    if (id->transFlag == 1) return ApiFail(id, kZorErrInTrans, "zor_begin:already begin!");
    id->transFlag = 1;
    // Drops the value of an earlier transaction, which an end without requests would otherwise
    // send.
    id->transType = 0;
    return 0;
}

extern "C" int zor_commit(ZOR_ID* id) { return EndTransaction(id, true); }

extern "C" int zor_rollback(ZOR_ID* id) { return EndTransaction(id, false); }
