// Selecting a ready message by id, correlation id or name without walking the
// messages ahead of it.
//
// A process keeps, for each receive queue it has searched, an index of the
// queue's ready list by message id, correlation id and message name, each
// key's messages in list order. The index is the process's own memory, while
// the lists are shared: the broker stores and hands out messages on the same
// queues. So every change of a ready list goes through the hooks below,
// which count it in the queue's shared record (ReadyListChanges). A process
// that finds a change it did not make, or a list that does not look as its
// index says, drops its index and walks the list instead, and builds the
// index again at a later search that finds no foreign change. An index is
// therefore never trusted past a change it did not see, and a process that
// starts (the kernel after a reload) builds its indexes from the lists.
//
// Callers hold SEM member 4 around every call.
#pragma once

#include <cstdint>

#include "kernel/rcvq/rcvq_queue.h"

// Call right after descriptor d was linked into the queue's ready list, at
// its head, its tail or between two messages.
void ReadyEntered(const RcvQueue& q, int d);
// Call right after descriptor d was unlinked from the queue's ready list.
void ReadyLeft(const RcvQueue& q, int d);
// Call after the ready list changed in a way the two hooks above do not
// describe (rebuilt at start, a failed move that re-linked a message
// elsewhere): every process's index of the queue is dropped.
void ReadyListRewritten(const RcvQueue& q);

// The first ready message, in list order, that MsgMatches the criteria and
// the event selection and that MayHandOut: the same message a walk of the
// ready list finds.
// kDesListEnd when none matches, kDesListBroken when the walk finds the list
// broken. dataFd as for MsgMatches.
int FindFirstReady(const RcvQueue& q, const ZORMSG_INFO* criteria, const std::uint8_t* eventSel, int dataFd);

// Whether this process holds an index of the queue that is in step with its
// ready list (for tests).
bool ReadyIndexInStep(const RcvQueue& q);
