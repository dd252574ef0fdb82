// The session form of the client API: many logins ("sessions") of one
// process, each in a row of the session range of AllPrgRgs (ProcessNum to
// ProcessNum + ZcliProcNum - 1), on a plain attached flag with no process
// mutex. The client broker serves its remote clients through it.
#pragma once

#include <cstdint>

#include "api/zorapi.h"

// Whether zor_zcli_conn attached the process.
bool ZcliAttached();
// The attachment check of every session call: 13 with text logged when the
// process is not attached. 0 or -1.
int ZcliCheckConn(ZOR_ID* id, const char* text);
// The session holds its row: rgsLoc in the session range and the row is
// this process's, so an ended (rgsLoc -1) or never-begun login sends no
// request under another row's answer type. 24 "<call>: not login" when
// not. 0 or -1.
int ZcliCheckSession(ZOR_ID* id, const char* call);
// The check of the publish/subscribe calls: attached (13 "<call>:not
// conn!") and ZcliCheckSession. 0 or -1.
int ZcliCheckLogin(ZOR_ID* id, const char* call);

// zor_zcli_getevent whose GET joins the session's transaction, so that a
// rollback gives the event back to its queue: the client broker's delivery
// of an event to a client that may be gone before it is handed on.
int ZcliGetEventInTransaction(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event,
                              char** content, int timeout, std::uint32_t* stamp);

// The first free row of the session range, taken for (pid, threadId); -1
// with error 2 when the range is full. The caller holds SEM member 0.
int AllocZcliPrgRgs(int pid, int threadId);
// Takes a session row for the session: the row, also in id->rgsLoc; -1
// with zorerrno 218 or 2.
int zcli_DoCheckIn(ZOR_ID* id);
// The session's row lies in the session range and is the session's. 0, or
// -1 with zorerrno 3.
int zcli_CheckRgsLoc(ZOR_ID* id);
// Frees the session's row; rgsLoc becomes -1. 0, or -1 with 3 or 218.
int zcli_DoCheckOut(ZOR_ID* id);
