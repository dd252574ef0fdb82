// What a call does with a request it handed over and got no answer for: a
// request its server has not taken is withdrawn, so the call's failure is
// definite; one the server may have taken is in doubt.
#pragma once

#include "node/api_records.h"
#include "node/bqs_records.h"

enum class Fate {
    Withdrawn,  // taken back: it will never be served
    Answered,   // its answer came after all (in *answer)
    InDoubt,    // the server may have taken it
};

// Takes the written request back off QOUT when the kernel has not read it
// yet; its chain goes back to the pool. True when withdrawn.
bool TakeBackRequest(const APP_QUE& written);

// The queue a request was forwarded to for the broker, and the request's id
// there: where it can still be withdrawn while the broker has not taken it.
struct ForwardedTo {
    const char* queue;
    ZORMSG_ID msgId;
};

// Withdraws a request that got no answer: off QOUT when the kernel has not
// read it, else, when it was forwarded to the broker and the kernel runs,
// out of the broker's queue by a delete the kernel serves after the
// request itself (QOUT keeps the order), under that queue's lock. An answer
// to the request that comes in between is taken (Answered).
Fate Withdraw(const APP_QUE& written, const ForwardedTo* forwarded, APP_QUE* answer);
