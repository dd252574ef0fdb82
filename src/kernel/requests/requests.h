// Application requests: the kernel reads the APP_QUE records that
// applications and the node's programs write to QOUT (mtype 1) and executes
// each one: PUT, GET, GETSUB, COMMIT, ROLLBACK, DEL, the publish/subscribe
// requests it forwards to the broker's queues, AQCMD_APDEAD and AQCMD_ROUTE.
// The command and answer codes are kernel/app_codes.h.
#pragma once

#include <cstddef>

#include "kernel/records/topic_records.h"

// Serves at most QueSendNum requests (at least 1) without waiting. 0 after a
// full batch (the kernel is then busy), -1 when QOUT ran dry or a read or a
// lock failed. The caller ignores the result.
int Handle_QOUT_msg();

// Requests served by the last call of Handle_QOUT_msg: several mean that
// several requesters are at work, and the next request is near.
int RequestsOfLastPass();

// Tells the main loop that a full batch was served, so its next pass does
// not sleep. The loop installs it; unset, nothing is told.
void SetRequestBusyHook(void (*busy)());

// GetPubQueIdx and GetNextSubTopic are shared with the broker.
#include "kernel/rcvq/pubsub_names.h"
