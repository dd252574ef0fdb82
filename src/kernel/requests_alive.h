// Whether the process behind a request still waits for its outcome.
#pragma once

#include "node/bqs_records.h"

// True for a request that takes or removes messages (GET, GETSUB, DEL)
// whose writer no longer holds its registration row: the row is free, was
// taken by a login after the request was written, or its process has ended
// (the start-time guard tells a reused process id). Such a request is not
// served: nobody would receive the message, which must stay in its queue.
bool RequesterGone(const APP_QUE& request);
