// The request half of a delete, shared by the local and the session form:
// the matching record (and an event record) go to the kernel, which answers
// on QAUX once the matching messages are gone (or held in the transaction).
#pragma once

#include "api/zorapi.h"

// Deletes what matches info (and event when not null) after the caller's
// own login checks; call names the export in the log lines. 0, or -1 with
// the error set (41 nothing matched, 32, 43, 1, 229, 227, 228, 7).
int RequestDelete(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event, const char* call);
