#include "kernel/requests/requests_alive.h"

#include <cstdint>

#include "kernel/app_codes.h"
#include "kernel/rcvq/login_alive.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/prgtbl.h"

namespace {

bool TakesMessages(std::int32_t command) { return command == AQCMD_GET || command == AQCMD_GETSUB; }

// A put, delete or publication inside a transaction whose owner is gone
// would open (or add to) a transaction that the monitor may have rolled
// back already: nobody would ever end it.
bool JoinsTransaction(const APP_QUE& request) {
    return request.TxFlag == kTxFlagInTx &&
           (request.Command == AQCMD_PUT || request.Command == AQCMD_DEL || request.Command == AQCMD_PUB);
}

}  // namespace

bool RequesterGone(const APP_QUE& request) {
    if (!TakesMessages(request.Command) && !JoinsTransaction(request)) return false;
    const PrgRgsRow* row = RgsRow(request.RgsLoc);
    if (row == nullptr) return false;  // not a row: the field checks decide
    std::int32_t pid = -1;
    std::int32_t loginTime = 0;
    {
        SemHold tables(kSemPrgTbl);
        if (!tables.held()) return false;  // cannot tell: serve it
        pid = row->PID;
        loginTime = row->LoginTime;
    }
    return pid == -1 || !LoginAlive(request.RgsLoc, pid, loginTime);
}
