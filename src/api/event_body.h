// The two halves of an event get shared by the local and the session form:
// the selection sent to the kernel, and the delivered event message taken
// apart into the event record and the message it may carry.
#pragma once

#include "api/zorapi.h"

// The selecting record of an event get: info with the queue name (at most
// 40 characters, cut at its first blank); event's evFlag is cut at its
// first blank too, as the kernel compares it.
ZORMSG_INFO EventSelection(const ZORMSG_INFO& info, const char* queue, ZOREVENT_INFO* event);

// A delivered event message (its heads and length data bytes) into event;
// an embedded message's record goes to info and its content to *content
// (null when none), restored when it came whole: decrypted, and
// uncompressed unless uncompress is false. 0, or -1 with the error set
// (23 not an event, 9, 11, 15).
int TakeEventMessage(ZOR_ID* id, const ZORMSG_INFO& heads, char* data, int length, ZORMSG_INFO* info,
                     ZOREVENT_INFO* event, char** content, bool uncompress);
