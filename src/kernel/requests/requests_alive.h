// Whether the process behind a request still waits for its outcome.
#pragma once

#include <cstdint>
#include <optional>

#include "node/bqs_records.h"

// True for a request that hands a message out (GET, GETSUB), or a PUT,
// DEL or PUB inside a transaction, whose writer is gone: its registration
// row is free, or the row's process has ended (the start-time guard tells a
// reused process id). Such a request is not served: nobody would receive
// the message, which must stay in its queue, nor end the transaction. (A row taken again by a new login gets the answer, which
// that login returns to its queue as a stale delivery.)
bool RequesterGone(const APP_QUE& request);

// The login that holds a registration row: its process (-1 when the row is
// free) and start stamp.
struct RowLogin {
    std::int32_t pid = -1;
    std::int32_t loginTime = 0;
    bool operator==(const RowLogin&) const = default;
};
// The row's login now; nothing when slot is no row or the tables' lock
// cannot be taken (then nobody can tell whether it is gone).
std::optional<RowLogin> LoginOfRow(std::int32_t slot);
// True when the row is free or its login's process has ended.
bool LoginGone(std::int32_t slot, const RowLogin& login);
