// The send-queue and line lookups behind the API security bit: whether the
// line toward a send queue's destination carries APISec, so that the client
// API leaves message encryption and the message exit to the line.
#pragma once

// The QueDestNode of the first configured send queue whose QueSndName (as
// pattern, over 40 characters) matches; null with "que[%s] SaveMode is
// unmatched with receive peer" when its save mode is not Disk, or "que
// name[%s] is unknown".
const char* GetSndQDestNode(const char* queName);

// The APISec bit (4) of the SecExitDefine of the first line whose PeerName
// is the node name; 0 when none.
int GetLineApiSec(const char* nodeName);

// GetLineApiSec of GetSndQDestNode; 0 when the queue is not found.
int CheckSndQApiSec(const char* queName);
