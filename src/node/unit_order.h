// The free units of a queue's data file, handed out lowest first and given
// back at their places.
//
// A free list used as a stack scatters large messages once messages of other
// sizes have come and gone: each takes the runs the last ones left, wherever
// they lie, and a 64 KiB message ends up in a handful of pieces, a write and
// a read for each. Kept in the order of the units' places, the list hands a
// message the lowest free units, which lie side by side wherever room does.
//
// The list stays the same single list through each head's first word (as
// NullLinkInit leaves it), so everything that reads it still can. Beside it
// the process keeps a set of the free units, to find a given-back unit's
// place without walking the list; the set is built again from the list
// whenever the list's count is not the set's (the list was laid out anew, or
// changed by other means). A list whose links cannot be walked (a link
// outside the heads, a unit twice) is used as before: taken from its head,
// given back onto its head.
//
// Callers hold what guards the queue; the process's sets are guarded here.
#pragma once

#include <cstdint>
#include <span>

#include "node/queuefile.h"

// Takes the first n free units (the lowest, when the list is in order) and
// appends them, in that order, to the message's unit list: TakeRun's
// contract, with the list put in order first when it was not.
int TakeFileUnits(DataFileUnitHead* heads, LinkHead& freeList, int n, LinkHead& list);

// Gives units that are on no list any more back to freeList, each at its
// place. A unit outside the heads, one given twice or one already free is
// left out, and the call answers false; the others go back.
bool GiveFileUnits(DataFileUnitHead* heads, LinkHead& freeList, std::span<const int32_t> units);
