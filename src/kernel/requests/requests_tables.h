// Rows of the send-window and line tables that the requests touch, each
// index checked against the attached segments (other processes write these
// tables, and a request names them): null for an index out of range.
#pragma once

#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"

// The send queue's window (same index).
SND_WIN* SndWinRow(int sndQIdx);
// The PriorityCtl row of a configured priority of a send queue.
PriorityCtl* PriorityCtlRow(int sndQIdx, int priorityIdx);
// Slot `slot` of a send queue's window (its lists count slots from the
// window's first row).
SndMsg* SndMsgRow(int sndQIdx, int slot);
// The slot leaves its priority's in-flight list (the priority's current
// slot moves on to the next, wrapping, -2 when none is left) for the
// window's free slots.
void FreeSndMsgSlot(int winIdx, int priorIdx, int slotIdx);
// A message in flight is given up (deleted or expired): its unacknowledged
// blocks leave a routed window's count, the oldest in flight makes the peer
// start its priority over, the message ends as failed and its slot is freed.
// False when the message was not ended: an end that cannot be stored
// changes nothing.
bool GiveUpInFlight(int winIdx, int priorIdx, int slotIdx);

// Lines and adjacent nodes.
SIP* SipRow(int line);
ANP* AnpRow(int row);
