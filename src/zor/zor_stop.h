// Stopping a node: the quiescent stop waits for its applications, the
// forced stop (abort) ends them; both then stop the node's programs one by
// one and let go of its objects, which vanish with their last holder.
#pragma once

#include <cstdint>

#include "node/layout.h"
#include "zor/zor_options.h"

// The commands "stop" and "abort": 0, or -1 when the node could not be
// stopped (confirmation refused, applications still registered, a program
// that could not be stopped).
int NodeStop(const ZorOptions& options);
int NodeAbort(const ZorOptions& options);

// Their steps, on the objects this process has open (node/segments.h).
// Sets the stop flag in the API segment when that opens; false when it does not.
bool RaiseStopFlag();
// Waits, in 3-second steps up to waitSeconds, until no local application is
// registered; 0 when none is left, -1 otherwise.
int CheckApStop(int waitSeconds);
// Ends every registered local application; its row is freed.
int ApStop();
// Stops the node's programs and releases the node's objects; 0 or -1.
int CommonStop(int startMode);
// Stops the monitor (and the client broker before it), then the programs of
// slots 1 to 9 (slot 2 not in start mode 0). 0, or -1 when the client
// broker's stop command cannot be started.
int StopKrnlPrograms(int startMode);
// Sends the stop signal to the slot's program, polls 100 times every 50 ms,
// and ends it when it is still there. The slot is cleared.
int StopKrnlProcess(KrnlPrgSlot& slot);
