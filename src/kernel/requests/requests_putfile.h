// Puts of file messages whose file must be copied (the application keeps its
// file) and is big: the copy is made on a worker thread, so that the loop
// goes on serving every other request, and the put is handled, and
// answered, when the copy is done. The message is stored exactly as for a
// small file, only its file was copied earlier: it becomes ready once the
// file is whole, and a failed copy fails the put.
#pragma once

#include <sys/types.h>

#include "node/bqs_records.h"
#include "node/bufchain.h"

// Files from this size on are copied off the loop.
inline constexpr off_t kBigFileCopy = off_t{256} << 10;

// True when the put (with the copy of its chain's first unit) was taken to
// be handled after its copy; false when it is to be handled now (not such a
// put, or its copy cannot start).
bool HoldPutForFileCopy(const APP_QUE& request, const DataUnit& first);
// Handles the held puts whose copies are done. Every pass of the loop.
void FinishHeldPuts();
// Whether a held put waits for its copy: the loop then looks again soon.
bool HeldPutsPending();
