// A message the kernel delivered to nobody (an answer to a get that no
// longer waits, or one its dead reader held) goes back to its queue.
#pragma once

#include "node/bufchain.h"

// Copies the message of a RcvBuf chain out, releases the chain and stores
// the message again with a PUT request that wants no answer: the same
// attributes and id, into the queue its attributes name (or queName when
// they name none). rgsLoc is the row the request is written for; while it
// is the caller's own, the SndBuf chain is held in that row until the
// request is written. who heads the log line, which names the queue and the
// message id. 0 once the request is written; -1 (logged) when the message
// could not be kept.
int ReturnToQueue(const BufChain& chain, const char* queName, int rgsLoc, bool ownRow, const char* who);
