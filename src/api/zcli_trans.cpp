// Transactions of the session form. Outside a transaction commit and
// roll-back answer -5 with 23; a failed end still leaves the session outside
// the transaction, and a missing answer is a read failure (228), never a
// time-out.
#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/trans.h"
#include "api/zcli_session.h"

namespace {

constexpr int kNotInTransaction = -5;
// Sessions report "not in a transaction" under 23, the number their callers
// (the client broker's agents) test for.
constexpr int kSessionNotInTrans = kZorErrMsgType;
constexpr int kAlreadyBegun = -2;

int EndSessionTransaction(ZOR_ID* id, bool commit) {
    if (id == nullptr) return -1;
    const char* call = commit ? "zor_zcli_commit" : "zor_zcli_rollback";
    if (ZcliCheckConn(id, commit ? "zor_zcli_commit: not conn" : "zor_zcli_rollback: not conn") != 0) return -1;
    if (ZcliCheckSession(id, call) != 0) return -1;
    if (id->transFlag != 1) {
        ApiFail(id, kSessionNotInTrans, "%s:not in trans!", call);
        return kNotInTransaction;
    }
    return RequestTransactionEnd(id, commit, call);
}

}  // namespace

extern "C" int zor_zcli_begin(ZOR_ID* id) {
    if (id == nullptr) return -1;
    if (ZcliCheckConn(id, "zor_zcli_begin:not conn!") != 0) return -1;
    if (ZcliCheckSession(id, "zor_zcli_begin") != 0) return -1;
    if (id->transFlag == 1) {
        ApiFail(id, kZorErrInTrans, "zor_zcli_begin:already begin!");
        return kAlreadyBegun;
    }
    id->transFlag = 1;
    id->transType = 0;
    return 0;
}

extern "C" int zor_zcli_commit(ZOR_ID* id) { return EndSessionTransaction(id, true); }

extern "C" int zor_zcli_rollback(ZOR_ID* id) { return EndSessionTransaction(id, false); }
