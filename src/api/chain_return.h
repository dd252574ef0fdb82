// A message the kernel delivered to nobody (an answer to a get that no
// longer waits, or one its dead reader held) has one owner left: outside a
// transaction the kernel, which takes it back; inside one the transaction,
// whose rollback returns it.
#pragma once

#include "node/bufchain.h"

// Where the delivered chain came from.
struct Delivery {
    BufChain chain;           // the answer's RcvBuf chain
    const char* queName;      // the queue the get named, when the message names none
    bool inTransaction;       // the get's TxFlag was set
};

// Gives a delivered message back. Got inside a transaction: only the chain
// is released (the message already sits in the transaction, and its
// rollback puts it back in its queue; storing it too would deliver it
// twice). Otherwise the chain's units are copied into a SndBuf chain and
// the kernel gets AQCMD_GIVEBACK: the message goes back to the front of its
// queue, same id, a file message's received file kept in place. rgsLoc is
// the row the request is written for; while it is the caller's own
// (ownRow), the SndBuf chain is held in that row until the request is
// written. who heads the log line, which names the queue and the message
// id. 0 once released or handed to the kernel; -1 (logged) when the
// message could not be kept.
int ReturnToQueue(const Delivery& delivery, int rgsLoc, bool ownRow, const char* who);
