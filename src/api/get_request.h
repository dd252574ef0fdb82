// The request half of every get (zor_getmsg, zor_getsubmsg, zor_getevent):
// the selection goes to the kernel in a SndBuf chain, and the answer comes
// back on QIN, waited for as long as the kernel runs; a delivered message
// is copied out of its RcvBuf chain into the login's content buffer.
#pragma once

#include <concepts>
#include <utility>

#include "api/chain_return.h"
#include "api/file_keep.h"
#include "api/stop_point.h"
#include "api/zorapi.h"
#include "node/bqs_records.h"

struct GetRequest {
    const char* call;                 // the export, for the log lines
    int command;                      // AQCMD_GET or AQCMD_GETSUB
    int txFlag;                       // the request's TxFlag
    int timeout;                      // the kernel-side wait, as sent
    const char* selection = nullptr;  // data behind the selecting record
    int selectionLength = 0;
};

// Sends the selection (info with MsgLen set to the selection's length) and
// waits for the answer. 0 with *answer a delivering answer, or -1 with the
// error set (41 nothing matched, 31, 32, 49, 229, 227, 7, 1).
int RequestDelivery(ZOR_ID* id, ZORMSG_INFO* info, const GetRequest& request, APP_QUE* answer);

// Copies a delivering answer's message into a new content buffer of the
// login: the heads into info (and ps when not null), the data into the
// buffer. The buffer, with *length the data's length, or null with the
// error set (229, 15).
char* TakeDelivery(ZOR_ID* id, const APP_QUE& answer, ZORMSG_INFO* info, ZORPS_INFO* ps, const char* call,
                   int* length);

// Runs take, which makes a delivered message the reader's: TakeDelivery and
// every step after it (a big packet, the message exit, decryption and
// decompression). The kernel is told the message was taken only once take
// returned 0; a failure gives the message back to its queue, its received
// file as it came (file_keep.h), so that a step that cannot be done never
// costs the queue its message, and the error take set stands. take's
// result.
template <std::invocable Take>
int TakeWhole(ZOR_ID* id, const char* call, Take&& take) {
    TakenDeferral deferral;
    ReceivedFileKeep keep(deferral);
    const int result = std::forward<Take>(take)();
    // A received file is as it came again before its message goes back,
    // and its keep goes only once the queue knows the message taken.
    if (result == 0) {
        StopPoint("get.restored");
    } else {
        keep.PutBack();
    }
    deferral.Settle(result == 0, id->rgsLoc, call);
    if (result == 0) {
        keep.Drop();
        StopPoint("get.copied");
    }
    return result;
}

// Seconds of life left of a message stored at `stored`; -1 for none.
int32_t RemainingExpiry(int32_t expiry, int32_t stored);
