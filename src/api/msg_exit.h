// Message exits: on lines that carry APISec, every buffer or file message
// passes the MsgExitProc of the site's exit library, on the sending side
// before it is written to SndBuf and on the receiving side before the
// application sees it. The library is loaded around each single call.
#pragma once

#include "api/put_body.h"
#include "api/tx_marks.h"
#include "api/zorapi.h"

// The put side: a message to a send queue whose line carries APISec goes
// through the exit (a buffer is replaced by the exit's output; a file
// message's source by the file the exit names, its target gets ".cry").
// 1 to go on; -1 with error 8 when the exit failed or refused.
int PutMsgExit(ZOR_ID* id, ZORMSG_INFO& msg, PutBody& body);

// The get side: a message from another node whose line carries APISec, not
// yet passed in this transaction, goes through the exit (a buffer is
// replaced in the login's content buffer; a received file is renamed to the
// exit's output name without its last four characters, and inside a
// transaction marked as passed on the stored message, so that a get after a
// rollback does not pass it again). 1 to go on; -1 with the error set (8,
// 36, 15).
int GetMsgExit(ZOR_ID* id, ZORMSG_INFO* info, char** content, const TxMarkTarget& marks = {});
