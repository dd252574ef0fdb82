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

std::optional<RowLogin> LoginOfRow(std::int32_t slot) {
    const PrgRgsRow* row = RgsRow(slot);
    if (row == nullptr) return std::nullopt;
    SemHold tables(kSemPrgTbl);
    if (!tables.held()) return std::nullopt;
    return RowLogin{row->PID, row->LoginTime};
}

bool LoginGone(std::int32_t slot, const RowLogin& login) {
    return login.pid == -1 || !LoginAlive(slot, login.pid, login.loginTime);
}

bool RequesterGone(const APP_QUE& request) {
    if (!TakesMessages(request.Command) && !JoinsTransaction(request)) return false;
    // Not a row: the field checks decide. No lock: cannot tell, so serve it.
    const std::optional<RowLogin> login = LoginOfRow(request.RgsLoc);
    return login.has_value() && LoginGone(request.RgsLoc, *login);
}
