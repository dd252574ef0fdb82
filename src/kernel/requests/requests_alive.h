// Whether the process behind a request still waits for its outcome.
#pragma once

#include "node/bqs_records.h"

// True for a request that hands a message out (GET, GETSUB), or a PUT,
// DEL or PUB inside a transaction, whose writer is gone: its registration
// row is free, or the row's process has ended (the start-time guard tells a
// reused process id). Such a request is not served: nobody would receive
// the message, which must stay in its queue, nor end the transaction. (A row taken again by a new login gets the answer, which
// that login returns to its queue as a stale delivery.)
bool RequesterGone(const APP_QUE& request);
