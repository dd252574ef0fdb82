// One request to the kernel answered on QAUX: leftover answers of the login
// are dropped, the request goes to QOUT and its answer is awaited.
#pragma once

#include "api/answer_wait.h"
#include "api/withdraw.h"
#include "api/zorapi.h"
#include "node/bqs_records.h"

inline constexpr int kQauxAnswerWait = 120;

// How a request travels besides the defaults: its QueryTime (kStampNow: the
// current time), who answers it, where the kernel forwards it to the broker
// (to withdraw it there), and the stop point (see stop_point.h) right after
// it is written.
struct RoundTripWay {
    int32_t stamp = -1;
    Answerer who = Answerer::Kernel;
    const ForwardedTo* forwarded = nullptr;
    const char* writtenPoint = nullptr;
};

// The request (its chain, when it has one, already built) with Command,
// QueName, TxFlag and timeout set. call names the export in the log lines;
// timeoutError is the error of an answer that does not come in time. 0 with
// *answer, or -1 with the error set: 227 the write failed (the chain is
// given back); without an answer the request is withdrawn (see Withdraw)
// and the error is definite: 7 the kernel (or the broker who answers) is
// not running, timeoutError, 228 a read error; 230 when it could not be
// withdrawn (in doubt; a rollback keeps the definite code, its outcome
// being the same either way).
int RoundTrip(ZOR_ID* id, APP_QUE& request, const char* call, int timeoutError, APP_QUE* answer,
              const RoundTripWay& way = {});
