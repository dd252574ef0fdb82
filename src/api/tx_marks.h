// The processing marks of a received file got inside a transaction: what
// the get did to the file in place (the message exit, decryption,
// decompression) is ORed into ReportType of the message's stored
// information, so that a get of the same message after a rollback, by this
// process or another, does not do it twice.
#pragma once

#include <cstdint>

#include "api/zorapi.h"

// The get a mark belongs to: the login's slot inside a transaction (-1
// outside one: nothing is marked) and the receive queue it named.
struct TxMarkTarget {
    int slot = -1;
    int rcvQIdx = -1;
};

// The target of a get by this login of this queue.
TxMarkTarget MarkTargetOf(const ZOR_ID* id, const char* queName);

// ORs mark into ReportType of the information in the first data unit of the
// message with this id that the slot's transaction holds from the queue
// (memory queue: in the message segment; Disk queue: in its data file).
// Under SEM member 4. 0 (also when the transaction holds no such message),
// or -1, logged, when the lock, the file or the tables fail.
int SetFileOptFlag(int slot, int rcvQIdx, const ZORMSG_ID& msgId, int32_t mark);

// Marks the delivered message for a target inside a transaction (nothing
// outside one). 0, or -1 with the login's error set.
int MarkDone(ZOR_ID* id, const TxMarkTarget& target, const ZORMSG_INFO& info, int32_t mark);
