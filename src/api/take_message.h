// The message half of the gets that deliver a message (zor_getmsg,
// zor_getsubmsg and their session forms): the delivered message becomes the
// reader's body, restored from what the sender's API did to it.
#pragma once

#include <string>

#include "api/tx_marks.h"
#include "api/zorapi.h"
#include "node/bqs_records.h"

// What tells the gets apart when they take their message.
struct MessageTake {
    const char* call;          // the export, for the log lines
    ZORPS_INFO* ps = nullptr;  // a subscription get's record; null for a queue get
    // Where the get's in-place steps on a received file are marked (the
    // queue it named, computed before the request overwrote info).
    TxMarkTarget marks;
    // False leaves the body compressed; CompressFlag is given back as
    // stored either way.
    bool uncompress = true;
};

// Copies the delivered message into a new content buffer of the login
// (TakeDelivery) and restores it: a queue get reloads a big packet (its file
// named in *bigPkt, left for the caller to remove) and passes the message
// exit, which a subscription get does not; then the body is restored
// (RestoreBody). Inside a transaction each in-place step on a received file
// is marked for take.marks, so a get after a rollback does not do it again.
// Meant to run inside TakeWhole. 0, or -1 with the error set.
int TakeMessage(ZOR_ID* id, const APP_QUE& answer, const MessageTake& take, ZORMSG_INFO* info, char** content,
                std::string* bigPkt);
